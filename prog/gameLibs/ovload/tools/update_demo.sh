#!/usr/bin/env bash
# update_demo.sh <ovd_action_tool>: installs a signed game (v1) from a local
# libtorrent seeder, publishes v2 (files changed, added, removed, one moved,
# an archive changed), runs the package comparison and the update and checks
# the tree against v2 (SHA-1s, rsync -c, inodes and times of the untouched
# files, bytes fetched); then kill -9 during the transfer and during an
# unpack followed by a restart, purify of planted strays, uninstall with
# unlisted files, and a read-only folder in the uninstall's failed list.
# Exits 1 on a difference, 77 (skipped) when a tool is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:?usage: update_demo.sh <ovd_action_tool>}
. "$here/../../../../tools/testnet/require.sh"
require_libtorrent_python
require_tools openssl zip rsync find
exec "$python" "$here/update_demo.py" "$tool"
