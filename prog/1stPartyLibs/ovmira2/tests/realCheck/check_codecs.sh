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
python=""
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null && "$p" -c "import libtorrent" 2>/dev/null; then python=$p; break; fi
done
[ -n "$python" ] || { echo "SKIP: no python3 with the libtorrent module (python3-libtorrent)"; exit 77; }
for t in mktorrent transmission-create transmission-show jq; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done
exec "$python" "$here/check_codecs.py" "$tool" "$here/../data/json_rfc8259_cases.tsv"
