#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: page selectors against lxml's cssselect,
# and page updates through the update cache against direct writes. Quick:
# the cache figures only.
set -euo pipefail
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
program="$build/bench/ui/ui_page_bench"
if [ $quick -eq 0 ]; then
  echo "== ui_page_bench select"
  /usr/bin/python3 "$here/select_peer.py" "$program"
fi
echo "== ui_page_bench cache"
"$program" cache
