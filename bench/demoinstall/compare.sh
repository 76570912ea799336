#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: installing the demo game (64 MiB, 16 MiB
# with --quick) by the launcher against aria2c, on the same torrent and the
# same two web seeds (tools/demojob's services), in one run.
set -euo pipefail
size=64
if [ "${1:-}" = "--quick" ]; then size=16; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
echo "== demoinstall"
if [ ! -x "$build/launcher/client/morvish2/src/launcher" ]; then echo "   skipped: no launcher in $build"; exit 0; fi
for tool in aria2c transmission-daemon nginx openssl zip sha1sum; do
  command -v $tool >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "   skipped: no $tool"; exit 0; }
done
python=""
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null && "$p" -c "import libtorrent" 2>/dev/null; then python=$p; break; fi
done
if [ -z "$python" ]; then echo "   skipped: no python3-libtorrent"; exit 0; fi
exec "$python" "$here/compare.py" --build "$build" --size "$size"
