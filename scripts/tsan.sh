#!/usr/bin/env bash
# tsan.sh [--repeat N] [ctest options...]: builds the ThreadSanitizer tree
# (build/tsan) and runs the tests of the threaded components in it, each
# test program N times (default 2), every time as a new process with its
# cases in a new shuffled order, in a private network namespace as
# scripts/test.sh runs its passes. (A repeat within one process would meet
# what a process keeps once for its lifetime, a CA bundle named once per
# host or a missing localization key reported once, as its first round left
# it, and would hand the repeat on to the test program run again by its own
# tests.) Every process the tests start, their children and death tests
# included, writes its reports to build/logs/tsan/; the run fails when a
# test failed or any report is there. Known false positives are suppressed
# by scripts/tsan.supp, each with its reason. Not part of scripts/test.sh:
# the tree's build and its tests take longer than a 2-core machine has for
# them there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeat=2
if [ "${1:-}" = --repeat ]; then
  repeat=$2
  shift 2
fi
jobs=$(nproc 2>/dev/null || echo 2)
reports="$root/build/logs/tsan"
tree="$root/build/tsan"
# The engine kernel and OS wrappers, the event bus, the asynchronous HTTP
# client and korvel.http, the online client and session, the download
# engine, the launcher's components, the self-updater and the agent.
selection='^(engine_(kernel|osApiWrappers)_tests|velorn_(sqeventbus|http)_tests|async_http_client_tests|(ovmira2|ovsession|ovload|bootrel)_tests_[0-9]+of[0-9]+|launcher_[a-zA-Z]+_tests(_[0-9]+of[0-9]+)?)$'

"$root/scripts/setup.sh" || exit 1
"$root/scripts/build.sh" "$tree" -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF || exit 1

. "$root/scripts/loopback_netns.sh"
if [ ${#netns[@]} -eq 0 ]; then
  echo "== the tests run in this machine's network, not in a private one with only the loopback: $netns_why"
fi
rm -rf "$reports"
mkdir -p "$reports"
export CI=${CI:-true}
TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:log_path=$reports/report:halt_on_error=0:second_deadlock_stack=1" \
  GTEST_SHUFFLE=1 \
  "$root/scripts/pass_guard.py" "${netns[@]}" ctest --test-dir "$tree" -j "$((jobs > 8 ? 8 : jobs))" \
  -R "$selection" --repeat "until-fail:$repeat" --output-on-failure "$@" 2>&1 | tee "$root/build/logs/tsan-tests.log"
status=${PIPESTATUS[0]}

found=$(find "$reports" -type f | wc -l)
if [ "$found" -gt 0 ]; then
  echo "== ThreadSanitizer reported in $found processes (build/logs/tsan/):"
  grep -h '^SUMMARY: ThreadSanitizer' "$reports"/* | sort | uniq -c | sort -rn
  status=1
else
  echo "== no ThreadSanitizer report outside scripts/tsan.supp"
fi
exit "$status"
