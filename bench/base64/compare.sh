#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: the base64 module's codec against
# coreutils base64 on a 256 MB file (16 MB with --quick).
set -euo pipefail
size=256
if [ "${1:-}" = "--quick" ]; then size=16; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/compare.py" "$build/bench/base64/base64_codec" $size
