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
. "$here/../../../../tools/testnet/require.sh"
require_libtorrent_python
require_tools openssl zip aria2c nginx
exec "$python" "$here/download_demo.py" "$tool" "$tools" "${3:-60}" "${4:-6}"
