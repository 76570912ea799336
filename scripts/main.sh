#!/usr/bin/env bash
# Sets up, builds and runs the main job: the demo game installed, checked,
# updated and started through the launcher against transmission, nginx and
# the online-service stand-in on 127.0.0.1 (tools/demojob/job.py). The
# release tree is scripts/test.sh's, with its flags; of it this command
# builds the programs the job runs and then runs the job, and test.sh
# builds the rest later, so neither builds twice what the other built.
# While a stage runs it prints a progress line every few seconds, and one
# line when it ends; a failed stage names itself and its log, and the
# command exits 1. The work folder is build/demo/, made fresh each run; the
# summary table is kept in build/demo/summary.txt.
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
# Everything the job runs is installed now: a missing tool fails the job.
CI=true
# shellcheck source=../tools/testnet/require.sh
. "$root/tools/testnet/require.sh"
require_libtorrent_python
require_tools transmission-daemon nginx openssl zip sha1sum cmp Xvfb xdotool import convert
tree=$root/build/release
programs=$("$python" "$root/tools/demojob/job.py" --programs)
echo "== release build of the job's programs, $programs (build/release)"
"$root/scripts/build.sh" --configure-only "$tree" -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=OFF
# shellcheck disable=SC2086 # the targets are words
cmake --build "$tree" -j "$(nproc 2>/dev/null || echo 2)" --target $programs
echo "== release build: OK at $((SECONDS - started)) s; the job starts (./scripts/test.sh builds the rest of the tree)"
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
