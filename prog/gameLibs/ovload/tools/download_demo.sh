#!/usr/bin/env bash
# download_demo.sh <ovd_download_tool> <tools dir> [files] [MiB]: generates a
# signed game (default 60 files, 6 MiB) with a content pack and a zip
# archive, serves it from an aria2c seeder, an nginx web seed and a second
# nginx as a CDN host, downloads it with the engine, kills the downloader
# with kill -9 mid-transfer, restarts it (resume data used, only the
# partial files hashed again) and checks every file's SHA-1 and the
# archive's entries against the source. The resume data the engine saved
# is read back with python3-libtorrent.
# Exits 1 on a difference, 77 (skipped) when a tool is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:?usage: download_demo.sh <ovd_download_tool> <tools dir> [files] [MiB]}
tools=${2:?usage: download_demo.sh <ovd_download_tool> <tools dir> [files] [MiB]}
python=""
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null && "$p" -c "import libtorrent" 2>/dev/null; then python=$p; break; fi
done
[ -n "$python" ] || { echo "SKIP: no python3 with the libtorrent module (python3-libtorrent)"; exit 77; }
for t in openssl zip aria2c nginx; do
  command -v "$t" >/dev/null || [ -x "/usr/sbin/$t" ] || { echo "SKIP: $t is not installed"; exit 77; }
done
exec "$python" "$here/download_demo.py" "$tool" "$tools" "${3:-60}" "${4:-6}"
