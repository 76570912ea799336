#!/usr/bin/env bash
# build_archive.sh OUT KEY [VERSION]: the demo UI archive (launcherr.dat)
# from this folder's page, settings, version (or VERSION) and script,
# signed with the PEM key.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "$1")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$here/main.html" "$here/settings.blk" "$here/version.txt" "$here/script.nut" "$stage/"
if [ $# -gt 2 ]; then
  echo "$3" > "$stage/version.txt"
fi
rm -f "$out"
(cd "$stage" && zip -qX "$out" main.html settings.blk version.txt script.nut)
"$here/../../scripts/sign_archive.sh" "$out" "$2"
