#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: regexp2 over a log against Python's re.
set -euo pipefail
quick=
if [ "${1:-}" = "--quick" ]; then quick=--quick; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
echo "== regexp2_log_scan"
python3 "$here/log_scan.py" "$build/bench/regexp2/regexp2_log_scan" $quick
