#!/usr/bin/env bash
# system_test.sh BUILD: the main job's flow at 16 MiB against the build
# tree's programs, in a work folder of its own that it removes (CTest label
# "system": scripts/test.sh runs it in the release pass only).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../testnet/require.sh"
require_libtorrent_python
require_tools transmission-daemon nginx openssl zip sha1sum cmp cmake cc Xvfb xdotool import convert
work=$(mktemp -d /tmp/demo_system_XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
"$python" "$here/job.py" --build "$1" --work "$work/demo" --size 16 --limit 150 || status=$?
# A failed run shows the logs it names.
if [ "$status" -ne 0 ]; then
  for log in "$work"/demo/logs/*.log; do
    echo "--- $log"
    tail -n 150 "$log"
  done
fi
exit "$status"
