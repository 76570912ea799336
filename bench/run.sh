#!/usr/bin/env bash
# run.sh [--quick] <build-dir>: runs every benchmark program of the build and
# prints each engine figure next to its peer as a ratio (engine / peer time).
set -euo pipefail
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:?usage: run.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
mintime=0.5
[ $quick -eq 1 ] && mintime=0.05

status=0
for exe in $(find "$build/bench" -maxdepth 2 -type f -executable -name 'bench_*' | sort); do
  echo "== $(basename "$exe")"
  out=$(mktemp)
  if ! "$exe" --benchmark_min_time="$mintime" --benchmark_format=json > "$out" 2>/dev/null; then
    echo "   failed"; status=1; rm -f "$out"; continue
  fi
  python3 "$here/ratios.py" "$out"
  rm -f "$out"
done
# Plain programs that print their own figures: a folder with a compare.sh
# runs its programs with the arguments they need, any other plain program
# runs as it is, so no benchmark program of the build is left out.
for runner in "$here"/*/compare.sh; do
  [ -x "$runner" ] || continue
  if [ $quick -eq 1 ]; then "$runner" --quick "$build" || status=1; else "$runner" "$build" || status=1; fi
done
for exe in $(find "$build/bench" -mindepth 2 -maxdepth 2 -type f -executable ! -name 'bench_*' | sort); do
  [ -x "$here/$(basename "$(dirname "$exe")")/compare.sh" ] && continue
  echo "== $(basename "$exe")"
  "$exe" || { echo "   failed"; status=1; }
done
exit $status
