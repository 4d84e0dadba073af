#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (listed in scripts/packages.d/*.txt),
# only those that are missing; `apt-get update` runs only when something has to be installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(cat "$here"/packages.d/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# One query for all of them (a query a package took seconds in all on a busy machine).
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' | sort -u)
mapfile -t missing < <(comm -23 <(printf '%s\n' "${wanted[@]}") <(printf '%s\n' "${installed[@]}"))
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
# The front end's packages, installed once per checkout: again only when the lock file is not the
# one they were installed from (frontend-modules.sh keeps that record; the build only checks it).
# frontend/.npmrc has npm try a reset connection again before it gives up.
if [ -f "$here/../frontend/package-lock.json" ] && ! "$here/frontend-modules.sh" check 2>/dev/null; then
  echo "setup: installing the front end's packages (npm ci in frontend/)"
  npm_log=$(mktemp)
  trap 'rm -f "$npm_log"' EXIT
  if ! (cd "$here/../frontend" && npm ci --loglevel=error) 2>"$npm_log"; then
    network='code (ECONNRESET|ETIMEDOUT|ESOCKETTIMEDOUT|ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ENETUNREACH|EHOSTUNREACH|ERR_SOCKET_TIMEOUT)|npm error network'
    if why=$(grep -m1 -oE "$network" "$npm_log"); then
      echo "setup: npm ci could not reach the npm registry (${why#code }): a network fault, nothing is wrong with the checkout; run scripts/setup.sh again" >&2
    else
      cat "$npm_log" >&2
      echo "setup: npm ci failed in frontend/ (its messages are above)" >&2
    fi
    exit 1
  fi
  "$here/frontend-modules.sh" record
fi
"$here/setup-onnxruntime.sh"
"$here/setup-ai-assets.sh"
