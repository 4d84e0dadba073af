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
# The front end's lock file needs Node.js 20.19 or later with npm; Debian 12's own nodejs is 18
# without npm, so a machine needs a newer Node.js (NodeSource's package, for one) first.
node_hint="Debian 12's own nodejs is 18 without npm; install Node.js 20.19 or later with npm, such as NodeSource's nodejs package, and run this again"
if ! command -v node >/dev/null 2>&1; then
  echo "setup: node is missing: Tessaran's front end needs Node.js 20.19 or later with npm ($node_hint)" >&2
  exit 1
fi
node_version=$(node -p process.versions.node)
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "setup: node $node_version is too old: Tessaran's front end needs Node.js 20.19 or later with npm ($node_hint)" >&2
  exit 1
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: npm is missing beside node $node_version: Tessaran's front end needs it ($node_hint)" >&2
  exit 1
fi
if [ -f "$here/../frontend/package-lock.json" ]; then
  (cd "$here/../frontend" && npm ci --no-audit --no-fund --loglevel=error)
fi
"$here/setup-onnxruntime.sh"
"$here/setup-ai-assets.sh"
