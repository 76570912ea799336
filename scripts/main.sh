#!/usr/bin/env bash
# Sets up, builds and runs the main job: the benchmark suite in its quick mode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON
"$root/bench/run.sh" --quick "$root/build/release"
