#!/usr/bin/env bash
# Sets up, builds and runs the main job: the demo game installed, checked,
# updated and started through the launcher against transmission, nginx and
# the online-service stand-in on 127.0.0.1 (tools/demojob/job.py). The
# release tree is scripts/test.sh's, with its flags, so neither rebuilds
# what the other built. Every stage prints one line; a failed stage names
# itself and its log, and the command exits 1. The work folder is
# build/demo/, made fresh each run; the summary table is kept in
# build/demo/summary.txt.
#
#   main.sh [--size MiB]    (the demo game's size, default 256)
#
# The benchmarks have their own command: bench/run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=256
if [ "${1:-}" = --size ]; then
  size=${2:?--size needs a number of MiB}
fi
started=$SECONDS
"$root/scripts/setup.sh"
echo "== release build (build/release)"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=OFF
echo "== release build: OK at $((SECONDS - started)) s; the job starts"
# Everything the job runs is installed now: a missing tool fails the job.
CI=true
# shellcheck source=../tools/testnet/require.sh
. "$root/tools/testnet/require.sh"
require_libtorrent_python
require_tools transmission-daemon nginx openssl zip sha1sum cmp
# The job runs in a private network namespace with only `lo` up, where it
# can: nothing it starts reaches past the loopback, a name lookup included.
. "$root/scripts/loopback_netns.sh"
if [ ${#netns[@]} -eq 0 ]; then
  echo "== the job runs in this machine's network, not in a private one with only the loopback: $netns_why"
fi
job_started=$SECONDS
status=0
"${netns[@]}" "$python" "$root/tools/demojob/job.py" --build "$root/build/release" --work "$root/build/demo" \
  --size "$size" || status=$?
echo "== the job took $((SECONDS - job_started)) s after the build"
exit "$status"
