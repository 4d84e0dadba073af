#!/usr/bin/env bash
# Builds Tessaran and opens its window: ./run.sh
# The window shows the front end built into the executable (frontend/ is built on the way) and
# keeps its data in $XDG_DATA_HOME/tessaran and $XDG_CACHE_HOME/tessaran. Without a display the
# back end serves the same page over HTTP on 127.0.0.1 instead, until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
# build/ as ./test.sh configures it, so that neither recompiles what the other built.
scripts/configure.sh
echo "run: building build/app/tessaran (the first time takes some minutes)"
cmake --build build -j"$(nproc)" --target tessaran
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset), so no window; serving the page over HTTP:"
  echo "run: open the address below in a browser (Ctrl-C ends it)"
  exec build/app/tessaran --serve-http 127.0.0.1:0
fi
echo "run: opening the Tessaran window"
exec build/app/tessaran
