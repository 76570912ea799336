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
python=""
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null && "$p" -c "import libtorrent" 2>/dev/null; then python=$p; break; fi
done
[ -n "$python" ] || { echo "SKIP: no python3 with the libtorrent module (python3-libtorrent)"; exit 77; }
for t in openssl zip; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done
exec "$python" "$here/fast_check_demo.py" "$tool"
