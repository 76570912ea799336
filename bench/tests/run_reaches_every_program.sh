#!/usr/bin/env bash
# Every program that bench/*/CMakeLists.txt builds must be run by run.sh:
# a stand-in build folder holds a stub for each, and each stub records its
# name when it runs.
set -euo pipefail
bench=$(cd "$(dirname "$0")/.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
expected=()
for cml in "$bench"/*/CMakeLists.txt; do
  dir=$(basename "$(dirname "$cml")")
  for name in $(sed -n 's/^add_executable(\([A-Za-z0-9_]*\).*/\1/p' "$cml"); do
    mkdir -p "$fake/bench/$dir"
    printf '#!/bin/sh\necho %s >> "%s/ran"\necho '"'"'{"benchmarks": []}'"'"'\n' "$name" "$fake" > "$fake/bench/$dir/$name"
    chmod +x "$fake/bench/$dir/$name"
    expected+=("$name")
  done
done
[ ${#expected[@]} -gt 0 ] || { echo "no benchmark program found"; exit 1; }
"$bench/run.sh" --quick "$fake" > "$fake/out" 2>&1 || { cat "$fake/out"; echo "run.sh failed"; exit 1; }
missing=0
for name in "${expected[@]}"; do
  grep -qx "$name" "$fake/ran" || { echo "run.sh never ran $name"; missing=1; }
done
[ $missing -eq 0 ] && echo "1 passed, 0 failed"
exit $missing
