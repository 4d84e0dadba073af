#!/usr/bin/env bash
# Configures build/ as ./run.sh and ./test.sh both build it: one set of options, so that a test run
# after a start (or a start after a test run) recompiles nothing they share. A folder configured
# with these options already is left to the build, which configures it again by itself when a
# CMakeLists.txt changes. CMake's output goes to build/configure.log (shown when it fails).
set -euo pipefail
cd "$(dirname "$0")/.."
options=(-DTESSARAN_WERROR=ON -DTESSARAN_TESTS=ON -DTESSARAN_BENCH=ON -DTESSARAN_CHECKS=ON)
configured() {
  [ -f build/build.ninja ] && [ -f build/CMakeCache.txt ] || return 1
  local o
  for o in "${options[@]}"; do
    o=${o#-D}
    grep -qx "${o%%=*}:BOOL=${o#*=}" build/CMakeCache.txt || return 1
  done
}
configured && exit 0
echo "configure: build/ (cmake; its output in build/configure.log)"
mkdir -p build
if ! cmake -S . -B build -G Ninja "${options[@]}" >build/configure.log 2>&1; then
  cat build/configure.log >&2
  echo "configure: cmake failed (its output is above)" >&2
  exit 1
fi
