#!/usr/bin/env bash
# CI: builds the fuzz targets, runs each for a fixed number of executions from its seed corpus
# (seed 1, so a run never depends on luck) and replays every regression input once.
# TQ_FUZZ_RUNS sets the number of executions per target (default 4000).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Stack traces name functions when an llvm-symbolizer is at hand.
for d in /usr/lib/llvm-*/bin; do [ -x "$d/llvm-symbolizer" ] && PATH=$PATH:$d; done
bindir=$("$here/build.sh")
# Leaks inside libraries that no test can free are listed once, for the sanitizer pass too.
export LSAN_OPTIONS="suppressions=$here/../tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
runs=${TQ_FUZZ_RUNS:-4000}
flags=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for bin in "$bindir"/fuzz_*; do
  target=$(basename "$bin")
  [ "$target" = fuzz_make_seeds ] && continue
  # New inputs go to a scratch folder: the checked-in seeds stay as they are.
  mkdir -p "$scratch/$target"
  if ! "$bin" "${flags[@]}" -seed=1 -runs="$runs" -artifact_prefix="$scratch/$target-" \
      "$scratch/$target" "$here/corpus/$target" >"$scratch/$target.log" 2>&1; then
    echo "fuzz: $target failed"; tail -n 60 "$scratch/$target.log"; status=1; continue
  fi
  regressions=("$here/regressions/$target"/*)
  if [ -e "${regressions[0]}" ]; then
    if ! "$bin" "${flags[@]}" "${regressions[@]}" >"$scratch/$target.replay.log" 2>&1; then
      echo "fuzz: $target regression input failed"; tail -n 60 "$scratch/$target.replay.log"; status=1; continue
    fi
  fi
  echo "fuzz: $target ok ($(grep -o 'cov: [0-9]* ft: [0-9]*' "$scratch/$target.log" | tail -1))"
done
exit $status
