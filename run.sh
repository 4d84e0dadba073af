#!/usr/bin/env bash
# Builds Tessaran and starts it: ./run.sh
# The desktop window is not built yet; this runs the core's command-line driver on the example
# that ships in examples/ and says what it wrote.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build -G Ninja -DTESSARAN_TESTS=OFF -DTESSARAN_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tqcore
build/tools/tqcore help
mkdir -p out
build/tools/tqcore read JobManifest --pretty < examples/manifest.json > out/manifest.json
echo "run: read the job manifest examples/manifest.json and wrote it back to out/manifest.json"
