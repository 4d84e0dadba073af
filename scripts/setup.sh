#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (listed in scripts/packages.d/*.txt),
# only those that are missing; `apt-get update` runs only when something has to be installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(cat "$here"/packages.d/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ -f "$here/../frontend/package-lock.json" ]; then
  (cd "$here/../frontend" && npm ci --no-audit --no-fund --loglevel=error)
fi
"$here/setup-onnxruntime.sh"
"$here/setup-ai-assets.sh"
