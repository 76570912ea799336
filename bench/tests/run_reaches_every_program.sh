#!/usr/bin/env bash
# Every program that bench/*/CMakeLists.txt builds must be run by run.sh:
# a stand-in build folder holds a stub for each, and each stub records its
# name when it runs. The plain programs' stubs also report one comparison
# row each (twice the peer's time, goal 1.5); those whose output reaches
# run.sh (a compare.sh script may read a program's figures itself) must be
# in the closing table and in its --json form alike.
set -euo pipefail
bench=$(cd "$(dirname "$0")/.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
expected=()
rows=0
for cml in "$bench"/*/CMakeLists.txt; do
  dir=$(basename "$(dirname "$cml")")
  for name in $(sed -n 's/^add_executable(\([A-Za-z0-9_]*\).*/\1/p' "$cml"); do
    # The bare host is no benchmark of its own: run.py runs the script
    # programs in it and checks their output against lua5.4's, which no stub
    # gives, so the stand-in folder has none and the script rows are skipped.
    [[ $name == velorn_bare ]] && continue
    mkdir -p "$fake/bench/$dir"
    if [[ $name == bench_* ]]; then
      printf '#!/bin/sh\necho %s >> "%s/ran"\necho '"'"'{"benchmarks": []}'"'"'\n' "$name" "$fake" > "$fake/bench/$dir/$name"
    else
      printf '#!/bin/sh\necho %s >> "%s/ran"\nprintf "@row\\t%s\\t2\\tpeer\\t1\\t1.5\\ts\\n"\n' "$name" "$fake" "$name" \
        > "$fake/bench/$dir/$name"
      rows=$((rows + 1))
    fi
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
shown=$(grep -c '  2 s  peer ' "$fake/out" || true)
[ "$shown" -gt 0 ] && [ "$shown" -le "$rows" ] || { echo "the table shows $shown of the $rows rows"; missing=1; }
grep -q "^goals met: 0 of $shown\$" "$fake/out" || { tail -5 "$fake/out"; echo "the table lacks the goals line"; missing=1; }
"$bench/run.sh" --quick --json "$fake" > "$fake/json" 2> /dev/null || { echo "run.sh --json failed"; missing=1; }
python3 - "$fake/json" "$shown" <<'PY' || missing=1
import json, sys
rows = json.load(open(sys.argv[1]))["rows"]
stubs = [r for r in rows if r["peer"] == "peer"]
assert len(stubs) == int(sys.argv[2]) > 0, f"{len(stubs)} stub rows in the JSON table, {sys.argv[2]} in the text"
assert all(r["ratio"] == 2 and r["goal"] == 1.5 and r["met"] is False for r in stubs), stubs[0]
PY
[ $missing -eq 0 ] && echo "1 passed, 0 failed"
exit $missing
