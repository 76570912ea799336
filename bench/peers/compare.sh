#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: the download engine's install of a game
# from one transmission-daemon seeder on 127.0.0.1, its only source, against
# aria2c and python3-libtorrent (default settings) in the same run, at 64 and
# 256 MiB (--quick: 16 MiB); then the same seeder with a slowed nginx web
# seed beside it, ours against aria2c, with the seeder's share of the game as
# transmission counts what it sent (compare.py). Runs alternate between the
# programs; each figure is the median of the rounds (three, --quick one).
set -euo pipefail
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../benchtools.sh"
echo "== peers"
tool=$build/bench/ovload/ovd_bench_tool
if [ ! -x "$tool" ]; then echo "   skipped: no ovd_bench_tool in $build"; exit 0; fi
require_tools aria2c transmission-daemon nginx
require_libtorrent_python
exec "$python" "$here/compare.py" "$tool" "$quick"
