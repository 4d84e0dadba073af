#!/usr/bin/env bash
# Configures and builds the fuzz targets in build-fuzz/ (clang 19, libFuzzer, ASan, UBSan).
# Prints the folder holding the targets.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${TQ_FUZZ_BUILD:-$repo/build-fuzz}
mkdir -p "$build"
# One build at a time in the folder (several long runs may start together).
exec 9>"$build/.tq-fuzz-build.lock"
flock 9
CC=clang-19 CXX=clang++-19 cmake -S "$repo" -B "$build" -G Ninja -DTESSARAN_FUZZ=ON -DTESSARAN_TESTS=OFF \
  -DTESSARAN_BENCH=OFF -DTESSARAN_WERROR=ON -DTESSARAN_CHECKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tq_fuzz -j"$(nproc)" >&2
echo "$build/fuzz"
