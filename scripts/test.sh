#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build, then the build with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/setup.sh"

"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=OFF
ctest --test-dir "$root/build/release" -j "$jobs" --output-on-failure

"$root/scripts/build.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" -j "$jobs" --output-on-failure
