#!/usr/bin/env bash
# Runs one fuzz target for long, by hand: fuzz/run-long.sh TARGET [SECONDS [RUNS]]
# (default one hour or ten million executions, whichever comes first). The corpus grows in
# $TQ_FUZZ_WORK/TARGET (default /work/fuzzwork/TARGET), seeded from fuzz/corpus/TARGET; a finding
# is written there as crash-*, leak-*, timeout-* or oom-*: copy it to fuzz/regressions/TARGET/
# once fixed. Runs at the lowest priority. Extra libFuzzer flags may follow after `--`.
# An input counts as a hang after TQ_FUZZ_TIMEOUT seconds (default 60): libFuzzer's clock is the
# wall clock, and at the lowest priority on a busy machine a quick input can wait 10 s for the CPU.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Stack traces name functions when an llvm-symbolizer is at hand.
for d in /usr/lib/llvm-*/bin; do [ -x "$d/llvm-symbolizer" ] && PATH=$PATH:$d; done
target=${1:?usage: fuzz/run-long.sh TARGET [SECONDS [RUNS]] [-- FLAGS]}
seconds=${2:-3600}
runs=${3:-10000000}
shift $(( $# < 3 ? $# : 3 ))
[ "${1:-}" = "--" ] && shift
work=${TQ_FUZZ_WORK:-/work/fuzzwork}/$target
mkdir -p "$work" "$work.bin"
# A copy of the target runs, so that rebuilding meanwhile does not disturb it.
cp "$("$here/build.sh")/$target" "$work.bin/$target"
cd "$work.bin"
exec nice -n 19 "$work.bin/$target" -max_total_time="$seconds" -runs="$runs" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
  -timeout="${TQ_FUZZ_TIMEOUT:-60}" -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work" "$here/corpus/$target"
