#!/usr/bin/env bash
# build_archive.sh OUT KEY: the demo UI archive (launcherr.dat) from this
# folder's page, settings, version and script, signed with the PEM key.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "$1")
rm -f "$out"
(cd "$here" && zip -qX "$out" main.html settings.blk version.txt script.nut)
"$here/../../scripts/sign_archive.sh" "$out" "$2"
