#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: the self-updater's apply of an update
# (2,000 files, 500 MB, a fifth changed; --quick: 500 files, 64 MB) against
# unzip -o onto a copy of the same tree plus sync, one run each, and the
# apply's peak memory against the archive's size.
set -euo pipefail
quick=""
if [ "${1:-}" = "--quick" ]; then quick="--quick"; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
. "$(dirname "$0")/../benchtools.sh"
echo "== bootrel_deploy_bench"
require_tools zip unzip
exec "$build/bench/bootrel/bootrel_deploy_bench" $quick
