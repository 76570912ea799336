#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: installing the demo game (64 MiB, 16 MiB
# with --quick) by the launcher against aria2c, on the same torrent and the
# same two web seeds (tools/demojob's services), in one run.
set -euo pipefail
size=64
if [ "${1:-}" = "--quick" ]; then size=16; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../benchtools.sh"
echo "== demoinstall"
if [ ! -x "$build/launcher/client/morvish2/src/launcher" ]; then echo "   skipped: no launcher in $build"; exit 0; fi
require_tools aria2c transmission-daemon nginx openssl zip sha1sum
require_libtorrent_python
exec "$python" "$here/compare.py" --build "$build" --size "$size"
