#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: velorn parse against luac5.4 -p.
set -euo pipefail
if [ "${1:-}" = "--quick" ]; then shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
echo "== front_parse_compare"
"$build/bench/front/front_parse_compare"
