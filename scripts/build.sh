#!/usr/bin/env bash
# build.sh [--configure-only] <build-dir> [cmake options...]: configures and
# builds one tree. A tree configured before is configured again only when
# options are given: a build re-runs CMake by itself when a CMakeLists changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
configure_only=false
if [ "${1:-}" = --configure-only ]; then
  configure_only=true
  shift
fi
dir=$1; shift
jobs=$(nproc 2>/dev/null || echo 2)
if [ $# -gt 0 ] || [ ! -e "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DKV_WERROR=ON "$@" >/dev/null
fi
"$configure_only" || cmake --build "$dir" -j "$jobs"
