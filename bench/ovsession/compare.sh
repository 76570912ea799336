#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: synchronous session logins against the curl command.
set -euo pipefail
quick=()
if [ "${1:-}" = "--quick" ]; then quick=(--quick); shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
"$build/bench/ovsession/ov_login_compare" "${quick[@]}"
