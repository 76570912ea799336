#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: the velorn host beside the bare host
# (velorn_bare: the same VM, module manager and standard library, none of
# the launcher's modules) on programs that import nothing, so the ratio shows
# what the host adds: its libraries' start-up and its modules' registration.
# CPU seconds, best of three runs. The script benchmarks against other
# engines are run.py's, in the bare host.
set -euo pipefail
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../benchrow.sh"
bare=$build/bench/scripts/velorn_bare
host=$build/tests/scripts/velorn

# CPU seconds (user + system) of the fastest of three runs of the command.
best_cpu() {
  local out best="" t
  out=$(mktemp)
  for _ in 1 2 3; do
    /usr/bin/time -o "$out" -f '%U %S' "$@" > /dev/null 2>&1 || { rm -f "$out"; return 1; }
    t=$(awk '{ printf "%.3f", $1 + $2 }' "$out")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  rm -f "$out"
  echo "$best"
}

echo "== velorn host against the bare host"
[ -x "$bare" ] || { echo "   skipped: no bare host in $build"; exit 0; }
[ -x "$host" ] || echo "   the velorn host is not built; the bare host runs alone"
printf '   %-10s %8s %8s %8s\n' program bare host host/bare
status=0
for entry in "nsieve 6 9" "records 30000 300000" "matrix_int 110 250" "queens 10 12"; do
  set -- $entry
  size=$2
  [ $quick -eq 1 ] || size=$3
  b=$(best_cpu "$bare" "$here/$1.nut" "$size") || { echo "   $1: the bare host failed"; status=1; continue; }
  if [ -x "$host" ]; then
    h=$(best_cpu "$host" "$here/$1.nut" "$size") || { echo "   $1: the velorn host failed"; status=1; continue; }
    printf '   %-10s %8s %8s %8s\n' "$1" "$b" "$h" "$(awk -v h="$h" -v b="$b" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), h / b }')"
    bench_row "velorn host: $1 $size (CPU)" "$h" "bare host" "$b"
  else
    printf '   %-10s %8s %8s %8s\n' "$1" "$b" - -
  fi
done
exit $status
