#!/usr/bin/env bash
# check_ovp.sh <ovd_ovp_tool>: the description reader against other torrent
# readers. Makes signed format-2 descriptions with python3-libtorrent and
# format-1 ones around mktorrent and transmission-create torrents, then
# compares info-hash, files, sizes, times and digests with python3-libtorrent,
# transmission-show and aria2c -S, and the signature check with openssl.
# Exits 1 on any difference, 77 (skipped) when a tool is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:?usage: check_ovp.sh <ovd_ovp_tool>}
. "$here/../../../../../tools/testnet/require.sh"
require_libtorrent_python
require_tools mktorrent transmission-create transmission-show aria2c openssl
exec "$python" "$here/check_ovp.py" "$tool"
