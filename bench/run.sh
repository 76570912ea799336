#!/usr/bin/env bash
# run.sh [--quick] [--json] <build-dir>: runs every benchmark program of the
# build, the script benchmarks among them, and ends with one table of every
# comparison they reported (table.py: work, ours, peer, our time / peer
# time, goal, met). --json: the table as JSON on standard output, the
# programs' own lines on standard error.
set -euo pipefail
quick=0
json=0
while [ $# -gt 1 ]; do
  case $1 in
    --quick) quick=1 ;;
    --json) json=1 ;;
    *) break ;;
  esac
  shift
done
build=${1:?usage: run.sh [--quick] [--json] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
mintime=0.5
[ $quick -eq 1 ] && mintime=0.05
quick_flag=()
[ $quick -eq 1 ] && quick_flag=(--quick)
[ $json -eq 1 ] && exec 3>&1 1>&2

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
# A benchmark's "@row" lines go to the table, the rest is shown as it comes.
collect_rows() { awk -v rows="$rows" '/^@row\t/ { print >> rows; fflush(rows); next } { print; fflush() }'; }
# A program that failed still has its line in the table.
failed() {
  echo "   failed"
  printf "@row\t%s\tfailed\t-\tfailed\t-\ts\n" "$1" >> "$rows"
  status=1
}

status=0
for exe in $(find "$build/bench" -maxdepth 2 -type f -executable -name 'bench_*' | sort); do
  echo "== $(basename "$exe")"
  out=$(mktemp)
  if ! "$exe" --benchmark_min_time="$mintime" --benchmark_format=json > "$out" 2>/dev/null; then
    failed "$(basename "$exe")"; rm -f "$out"; continue
  fi
  python3 "$here/ratios.py" "$out" | collect_rows
  rm -f "$out"
done
# Plain programs that print their own figures: a folder with a compare.sh
# runs its programs with the arguments they need, any other plain program
# runs as it is, so no benchmark program of the build is left out.
for runner in "$here"/*/compare.sh; do
  [ -x "$runner" ] || continue
  "$runner" "${quick_flag[@]}" "$build" | collect_rows || failed "$(basename "$(dirname "$runner")")"
done
for exe in $(find "$build/bench" -mindepth 2 -maxdepth 2 -type f -executable ! -name 'bench_*' | sort); do
  [ -x "$here/$(basename "$(dirname "$exe")")/compare.sh" ] && continue
  echo "== $(basename "$exe")"
  "$exe" | collect_rows || failed "$(basename "$exe")"
done
# The script engines against lua5.4 and luajit -joff, velorn in the bare
# host: the VM and its standard library without the launcher's modules,
# whose libraries would count in every program's start-up. Each figure of a
# full run is the median of three runs, as the VM's goals are set.
script_repeat=3
[ $quick -eq 1 ] && script_repeat=1
if [ -x "$build/bench/scripts/velorn_bare" ]; then
  python3 "$here/scripts/run.py" "${quick_flag[@]}" --repeat "$script_repeat" \
    --velorn "$build/bench/scripts/velorn_bare" | collect_rows ||
    failed "script benchmarks"
else
  echo "== script benchmarks: skipped, no velorn_bare in $build/bench/scripts"
fi

if [ $json -eq 1 ]; then
  python3 "$here/table.py" --json "$rows" >&3
else
  echo
  python3 "$here/table.py" "$rows"
fi
exit $status
