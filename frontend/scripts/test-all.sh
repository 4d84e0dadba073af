#!/usr/bin/env bash
# The front end's whole test run: type check and build, the unit tests, then the browser tests in
# Debian's Chromium against the tessaran executable (TESSARAN_BIN, default ../build/app/tessaran).
# Ends with one line "frontend: N passed, N failed"; the exit status is non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
export NO_COLOR=1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
npm run --silent build >"$out/build.log" 2>&1 || { cat "$out/build.log"; echo "frontend: build failed"; exit 1; }
npx vitest run --reporter=default --reporter=json --outputFile.json="$out/unit.json" || status=1
npx vitest run --config vitest.e2e.config.ts --reporter=default --reporter=json --outputFile.json="$out/e2e.json" || status=1
node -e '
  const fs = require("fs");
  let passed = 0, failed = 0;
  for (const f of process.argv.slice(1)) {
    if (!fs.existsSync(f)) { failed++; continue; }  // a run that did not even report counts as failed
    const r = JSON.parse(fs.readFileSync(f, "utf8"));
    passed += r.numPassedTests;
    failed += r.numFailedTests + (r.success ? 0 : r.numFailedTests === 0 ? 1 : 0);
  }
  console.log(`frontend: ${passed} passed, ${failed} failed`);
' "$out/unit.json" "$out/e2e.json"
exit $status
