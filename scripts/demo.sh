#!/usr/bin/env bash
# demo.sh [build-folder] [launcher switches...]: runs the launcher on the page
# the window's tests use (launcher/client/morvish2/src/window/tests/data), in a
# folder of its own under /tmp that it prints first. Its UI archive
# launcherr.dat is built there and signed with the development key, which a
# default build accepts; the build folder defaults to build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build=$1
  shift
fi
data=$root/launcher/client/morvish2/src/window/tests/data
key=$root/launcher/common/tests/data/archive_sign_dev_key.pem
folder=$(mktemp -d /tmp/launcher_demo_XXXXXX)
echo "Launcher folder: $folder"
cp "$build/launcher/client/morvish2/src/launcher" "$folder/"
ui=$folder/ui
mkdir "$ui"
cp "$data/main.html" "$data/main.css" "$ui/"
# Statistics go to this machine's discard port.
printf 'appId:t="demo"\nsize:ip2=640,400\nstatHost:t="127.0.0.1"\nstatPort:i=9\n' > "$ui/settings.blk"
echo "1.0" > "$ui/version.txt"
{
  printf 'let eb = require("eventbus")\nlet aw = require("app.window")\nlet sc = require("launcher.sciter")\n'
  cat "$data/main.nut"
} > "$ui/script.nut"
(cd "$ui" && zip -qX "$folder/launcherr.dat" main.html main.css settings.blk version.txt script.nut)
"$root/scripts/sign_archive.sh" "$folder/launcherr.dat" "$key"
exec "$folder/launcher" "$@"
