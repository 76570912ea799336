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
echo "== peers"
tool=$build/bench/ovload/ovd_bench_tool
if [ ! -x "$tool" ]; then echo "   skipped: no ovd_bench_tool in $build"; exit 0; fi
for program in aria2c transmission-daemon nginx; do
  command -v $program >/dev/null || [ -x "/usr/sbin/$program" ] || { echo "   skipped: no $program"; exit 0; }
done
python=""
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null && "$p" -c "import libtorrent" 2>/dev/null; then python=$p; break; fi
done
if [ -z "$python" ]; then echo "   skipped: no python3-libtorrent"; exit 0; fi
exec "$python" "$here/compare.py" "$tool" "$quick"
