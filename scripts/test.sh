#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build and the build with
# AddressSanitizer and UndefinedBehaviorSanitizer, each with its CTest pass.
#
# The release tests spend most of their time waiting for the services and
# processes they start, so the sanitizer tree is built beside them at the
# lowest priority. Both passes run to their end; the command prints both
# summaries and fails when either pass failed.
#
# Nothing leaves the machine: each CTest pass runs in a private network
# namespace with only the loopback up (as root; elsewhere it runs in the
# machine's network, and says why). Nothing outlives its pass: a process the
# tests started that still runs after the pass is named, ended, and fails it
# (scripts/pass_guard.py).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# Waiting tests leave the processors idle: four per processor, at most 16
# (with three, a quarter of two processors' time went unused in the
# sanitizer pass).
ctest_jobs=$((jobs * 4 > 16 ? 16 : jobs * 4))
logs="$root/build/logs"

"$root/scripts/setup.sh" || exit 1
# A version manager's shim (pyenv's) costs a second of a loaded processor at
# each start of python3, and the configuration and the tests start it hundreds
# of times: they get the interpreter it stands for.
python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null) || python=
if [ -n "$python" ] && [ "$(command -v python3)" != "$(dirname "$python")/python3" ]; then
  PATH="$(dirname "$python"):$PATH"
fi
# Everything the tests use is installed now: a missing tool fails its test.
export CI=${CI:-true}
mkdir -p "$logs"
rm -f "$logs"/*-tests.log

release_flags=(-DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=OFF)
sanitize_flags=(-DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF)
sanitize_env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

# Each pass runs in a private network namespace with only `lo` up, where it can.
. "$root/scripts/loopback_netns.sh"
if [ ${#netns[@]} -eq 0 ]; then
  echo "== the tests run in this machine's network, not in a private one with only the loopback: $netns_why"
fi

started=$SECONDS
# stage <text>: a heading with the time since the command started.
stage() { printf '== %s (at %dm%02ds)\n' "$1" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }

# run_pass <name> <tree> <ctest selection> [VAR=value...]: one CTest pass,
# its output kept in build/logs.
run_pass() {
  local name=$1 tree=$2 selection=$3
  stage "$name tests"
  # shellcheck disable=SC2086 # the selection is zero or more words
  env "${@:4}" "$root/scripts/pass_guard.py" "${netns[@]}" ctest --test-dir "$tree" -j "$ctest_jobs" \
    $selection --output-on-failure 2>&1 | tee "$logs/$name-tests.log"
  return "${PIPESTATUS[0]}"
}

summary() {
  local name=$1 status=$2
  local line left
  line=$(grep -E 'tests passed|tests failed' "$logs/$name-tests.log" 2>/dev/null | tail -n 1)
  left=$(grep -E '^== [0-9]+ processes started by the tests still ran' "$logs/$name-tests.log" 2>/dev/null | tail -n 1)
  left=${left#== }
  printf '%-11s %s%s\n' "$name:" "${line:-did not run (exit $status)}" "${left:+; ${left%:}}"
}

# Configuring a tree keeps one processor busy: both trees configure side by
# side, and the sanitizer tree's configuration does not wait behind the
# release tests at the lowest priority.
stage "configuration of both trees"
"$root/scripts/build.sh" --configure-only "$root/build/release" "${release_flags[@]}" \
  > "$logs/release-configure.log" 2>&1 &
release_configure=$!
"$root/scripts/build.sh" --configure-only "$root/build/asan" "${sanitize_flags[@]}" \
  > "$logs/sanitize-configure.log" 2>&1 &
sanitize_configure=$!
for tree in release:$release_configure sanitize:$sanitize_configure; do
  if ! wait "${tree#*:}"; then
    echo "== the ${tree%%:*} tree's configuration failed:"
    tail -n 50 "$logs/${tree%%:*}-configure.log"
    exit 1
  fi
done

stage "release build"
"$root/scripts/build.sh" "$root/build/release" || exit 1

stage "sanitizer build, beside the release tests (log: build/logs/sanitize-build.log)"
nice -n 19 "$root/scripts/build.sh" "$root/build/asan" > "$logs/sanitize-build.log" 2>&1 &
sanitize_build=$!

run_pass release "$root/build/release" ""
release_status=$?

wait "$sanitize_build"
sanitize_build_status=$?
stage "sanitizer build done"
sanitize_status=$sanitize_build_status
if [ "$sanitize_build_status" -eq 0 ]; then
  # CTest starts the tests it has seen take longest first. Nothing else runs
  # beside the sanitizer pass, so a fresh tree borrows the release pass's
  # times: otherwise its longest tests would start last and run alone.
  costs=Testing/Temporary/CTestCostData.txt
  if [ ! -e "$root/build/asan/$costs" ] && [ -e "$root/build/release/$costs" ]; then
    mkdir -p "$(dirname "$root/build/asan/$costs")"
    cp "$root/build/release/$costs" "$root/build/asan/$costs"
  fi
  # The system test (label "system") runs the release programs' whole flow,
  # and the checks of the sources (label "sources") read no program of the
  # tree: the sanitizer pass leaves both to the release one.
  run_pass sanitize "$root/build/asan" "-LE system|sources" "${sanitize_env[@]}"
  sanitize_status=$?
else
  echo "== the sanitizer build failed:"
  tail -n 50 "$logs/sanitize-build.log"
fi

# failures <name>: what the failed test cases of a pass said, briefly, at
# the end of the output, where a reader of its tail finds it.
failures() {
  local name=$1
  [ -e "$logs/$name-tests.log" ] || return 0
  grep -E -A4 'Test +#[0-9]+: .*\*\*\*|: Failure$|^\[  FAILED  \]|^== stage ".*" failed' "$logs/$name-tests.log" | head -n 80 |
    sed "s/^/$name> /"
}

stage "summary"
[ "$release_status" -eq 0 ] || failures release
[ "$sanitize_status" -eq 0 ] || failures sanitize
summary release "$release_status"
summary sanitize "$sanitize_status"
[ "$release_status" -eq 0 ] && [ "$sanitize_status" -eq 0 ]
