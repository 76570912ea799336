#!/usr/bin/env bash
# check_codecs.sh <ov_codec_tool>: compares the codecs with other tools.
# Makes torrents with mktorrent and transmission-create (and one with its
# info keys out of order), prints our info-hash beside transmission-show's
# and python3-libtorrent's, checks random bencode trees against lt.bencode,
# runs the JSON case table and the writer's output through python3's json
# and jq. Exits 1 on any difference, 77 (skipped) when a tool is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:?usage: check_codecs.sh <ov_codec_tool>}
. "$here/../../../../../tools/testnet/require.sh"
require_libtorrent_python
require_tools mktorrent transmission-create transmission-show jq
exec "$python" "$here/check_codecs.py" "$tool" "$here/../data/json_rfc8259_cases.tsv"
