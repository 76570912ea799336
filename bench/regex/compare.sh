#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: the regex log scan against Python's re.
set -euo pipefail
quick=
if [ "${1:-}" = "--quick" ]; then quick=--quick; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
echo "== rex_log_scan"
python3 "$here/log_scan.py" "$build/bench/regex/rex_log_scan" $quick
