#!/usr/bin/env bash
# demo.sh [--keep] [build-folder] [launcher switches...]: runs the launcher on
# the demo UI (tools/demoui: the demo game's page) in a folder of its own
# under $TMPDIR or /tmp, which it prints first and removes once the launcher
# ended, unless --keep is given or the launcher failed (its log is there).
# The UI archive launcherr.dat is built there and signed with the development
# key, which a default build accepts; the build folder defaults to
# build/release. Without the main job's services the page shows the game
# ("game" in that folder) as not installed and says why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep=false
if [ "${1:-}" = --keep ]; then
  keep=true
  shift
fi
build=$root/build/release
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build=$1
  shift
fi
key=$root/launcher/common/tests/data/archive_sign_dev_key.pem
folder=$(mktemp -d -t launcher_demo_XXXXXX)
# A launcher that failed names its log in the folder: the folder stays then.
remove_folder() {
  if [ "$status" -eq 0 ] || [ "$status" -gt 128 ]; then
    rm -rf "$folder"
  else
    echo "The launcher ended with $status; its folder stays: $folder"
  fi
}
status=0
"$keep" || trap remove_folder EXIT
echo "Launcher folder: $folder"
cp "$build/launcher/client/morvish2/src/launcher" "$folder/"
"$root/tools/demoui/build_archive.sh" "$folder/launcherr.dat" "$key"
# The launcher runs beside this shell, not in its place, so that its folder
# is removed when it ended; a signal to this shell is passed on to it. An
# asynchronous command's input is /dev/null unless it is given its own.
"$folder/launcher" "$@" <&0 &
launcher=$!
trap 'kill -TERM "$launcher" 2>/dev/null || true' TERM HUP INT
# A signal ends a wait early: the launcher's own end is waited for still,
# and its exit status is the script's.
while kill -0 "$launcher" 2>/dev/null; do
  wait "$launcher" || true
done
wait "$launcher" || status=$?
exit "$status"
