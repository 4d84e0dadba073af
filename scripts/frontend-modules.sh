#!/usr/bin/env bash
# The front end's installed packages against its lock file. scripts/setup.sh installs them (npm ci)
# and then records the lock file's SHA-256 in frontend/node_modules/.tessaran-lock.sha256; the
# build only checks that record and never installs anything itself.
#   frontend-modules.sh check [STAMP]  ends well when the record matches the lock file, else says in
#                                      one line to run scripts/setup.sh and fails; with STAMP, writes
#                                      the hash there, only when it differs (the build's stamp)
#   frontend-modules.sh record         records the lock file's hash (after a successful npm ci)
set -euo pipefail
frontend=$(cd "$(dirname "$0")/../frontend" && pwd)
lock="$frontend/package-lock.json"
record="$frontend/node_modules/.tessaran-lock.sha256"
hash=$(sha256sum "$lock" | cut -d' ' -f1)
case "${1:-}" in
  check)
    if [ ! -f "$record" ] || [ "$(cat "$record")" != "$hash" ]; then
      echo "frontend/node_modules does not match frontend/package-lock.json: run scripts/setup.sh" >&2
      exit 1
    fi
    if [ -n "${2:-}" ] && { [ ! -f "$2" ] || [ "$(cat "$2")" != "$hash" ]; }; then
      echo "$hash" >"$2.tmp"
      mv "$2.tmp" "$2"
    fi
    ;;
  record)
    echo "$hash" >"$record.tmp"
    mv "$record.tmp" "$record"
    ;;
  *)
    echo "usage: scripts/frontend-modules.sh check [STAMP] | record" >&2
    exit 2
    ;;
esac
