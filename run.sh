#!/usr/bin/env bash
# Builds Tessaran and starts it: ./run.sh
# The desktop window is not built yet; this runs the core's command-line driver on the example
# that ships in examples/ and says what it wrote, then starts the back end over HTTP on 127.0.0.1
# (the page from frontend/dist when it is built) until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake -S . -B build -G Ninja -DTESSARAN_TESTS=OFF -DTESSARAN_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tqcore tessaran
mkdir -p out
build/tools/tqcore read JobManifest --pretty < examples/manifest.json > out/manifest.json
echo "run: read the job manifest examples/manifest.json and wrote it back to out/manifest.json"
rm -rf out/export
echo "run: exporting the example job examples/export.json into out/export:"
build/tools/tqcore export examples/export.json out/export
echo "run: the files above were written (print PDFs, cut files, a preview PNG of the first sheet)"
frontend=()
if [ -f frontend/dist/index.html ]; then frontend=(--frontend-dir frontend/dist); fi
echo "run: starting the back end; open the address it prints (Ctrl-C ends it)"
exec build/app/tessaran --serve-http 127.0.0.1:0 "${frontend[@]}"
