#!/usr/bin/env bash
# fast_check_demo.sh <ovd_check_tool>: makes a signed multi-file game with a
# content pack and a zip archive (python3-libtorrent, openssl, zip),
# installs it, damages three files (one size, one time, one archive entry
# of the same size), runs the fast check through the engine interface with
# the poll queue and prints the files it reports, which must be exactly the
# damaged ones (the archive is repaired, so its entry is not reported).
# Then saves a new description under kill -9 and on a full private tmpfs
# and checks that a whole description is left each time.
# Exits 1 on a difference, 77 (skipped) when a tool is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:?usage: fast_check_demo.sh <ovd_check_tool>}
. "$here/../../../../tools/testnet/require.sh"
require_libtorrent_python
require_tools openssl zip
exec "$python" "$here/fast_check_demo.py" "$tool"
