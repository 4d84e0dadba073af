#!/usr/bin/env bash
# Builds everything and runs every test: ./test.sh
# Set TQ_FUZZ=0 to skip the short fuzz runs and the replay of the fuzz regression inputs that follow
# the first pass, TQ_SANITIZE=0 to skip the second pass under AddressSanitizer and UBSan,
# TQ_FRONTEND=0 to skip the front end's build, unit tests and browser tests.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
jobs=$(nproc)
# build/ as ./run.sh configures it (scripts/configure.sh); the compiler cache serves any clone.
scripts/configure.sh
cmake --build build -j"$jobs"
# .ci/ctest-watch: whatever a test leaves running is named with its test and killed (at once when
# the test has ended, say at its ctest time-out), and anything left at the end fails the run.
# Two slots more than the cores: the share cases (two at a time, one of each file) mostly wait on
# their stations and mounts, and should not hold cores that the other tests need.
.ci/ctest-watch ctest --test-dir build -j"$((jobs + 2))" --output-on-failure --timeout 900
if [ "${TQ_FRONTEND:-1}" != "0" ]; then
  # The page's type check and build, its Vitest unit tests and its browser tests (Playwright in
  # Debian's Chromium, against build/app/tessaran); screenshots land in build/frontend-screenshots.
  TESSARAN_BIN="$PWD/build/app/tessaran" TESSARAN_SCREENSHOTS="$PWD/build/frontend-screenshots" \
    npm --prefix frontend run --silent test:all
fi
if [ "${TQ_FUZZ:-1}" != "0" ]; then
  fuzz/run-short.sh
fi
if [ "${TQ_SANITIZE:-1}" != "0" ]; then
  # Shared module libraries: statically linked, the sanitized test executables took about 8 GB.
  cmake -S . -B build-asan -G Ninja -DTESSARAN_WERROR=ON -DTESSARAN_SANITIZE=ON -DTESSARAN_SHARED_LIBS=ON \
    -DTESSARAN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
    .ci/ctest-watch ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 1800 -LE slow
fi
