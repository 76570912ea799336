#!/usr/bin/env bash
# check_demogame.sh KEY: makes a 16 MiB demo game in a temporary folder and
# reads it back (check_demogame.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../testnet/require.sh"
require_libtorrent_python
require_tools openssl cmake cc sha1sum transmission-show
out=$(mktemp -d /tmp/demogame_check_XXXXXX)
trap 'rm -rf "$out"' EXIT
"$python" "$here/make_demogame.py" --out "$out" --key "$1" --size 16
"$python" "$here/check_demogame.py" --out "$out" --key "$1"
