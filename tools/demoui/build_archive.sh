#!/usr/bin/env bash
# build_archive.sh OUT KEY [VERSION]: the demo UI archive (launcherr.dat)
# from this folder's page, settings, version (or VERSION) and scripts,
# signed with the PEM key.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(realpath -m "$1")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
files=(main.html main.css settings.blk version.txt script.nut page.nut)
(cd "$here" && cp "${files[@]}" "$stage/")
if [ $# -gt 2 ]; then
  echo "$3" > "$stage/version.txt"
fi
rm -f "$out"
(cd "$stage" && zip -qX "$out" "${files[@]}")
"$here/../../scripts/sign_archive.sh" "$out" "$2"
