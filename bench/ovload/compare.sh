#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: the description reader against
# python3-libtorrent's torrent_info on a 100k-file description with 1k tag
# patterns, and the fast check's CRC-32 through the ring reader against
# sha1sum over a tree of unpacked files, cold (pages dropped per file) and
# warm, the download's full verify of that tree against sha1sum, and its
# download from an nginx web seed against curl (alternating, best of the
# rounds: five, --quick two), the purify of a 200k-file tree with 1% strays
# against find, sort, comm and rm, and the unpack of an archive onto an
# unchanged target against unzip -o.
# And the download of a 300-file game with UTF-8 names and pad files from an
# nginx web seed against aria2c on the same torrent, then its update against
# aria2c --check-integrity (game_compare.py; times as ours/aria2c, below 1:
# the engine is faster, and the bytes each fetched).
# OVD_BENCH_ONLY=parse,tree,purify,unzip,game picks sections (default: all).
# Ratios are peer time / engine time (above 1: the engine is faster).
# OVD_BENCH_TREE_MB sets the size of the tree and of the archive (default
# 2048; --quick 64).
set -euo pipefail
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../benchtools.sh"
echo "== ovd_bench_tool"
require_libtorrent_python
exec "$python" "$here/compare.py" "$build/bench/ovload/ovd_bench_tool" "$quick"
