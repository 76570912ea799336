#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: the HTTP client against the curl command
# (the program alone also takes --gets: the small GETs only).
set -euo pipefail
quick=()
if [ "${1:-}" = "--quick" ]; then quick=(--quick); shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
"$build/bench/ovmira2/ov_http_compare" "${quick[@]}"
