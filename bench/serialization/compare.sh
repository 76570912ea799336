#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: serialization of one nested value (about
# 50 MB in our format) against Python's pickle of the same value; MB/s of
# each over its own bytes and the time ratio (pickle time / our time, above
# 1 means faster than pickle).
set -euo pipefail
count=600000
if [ "${1:-}" = "--quick" ]; then count=2000; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
echo "== serialization_throughput ($count records)"
line=$("$build/bench/serialization/serialization_throughput" "$here/value.nut" "$count")
# A program that does not print the three figures (a stand-in) is shown as it is.
if ! [[ $line =~ ^[0-9]+\ [0-9.]+\ [0-9.]+$ ]]; then echo "   $line"; exit 0; fi
read -r ours ow or <<< "$line"
read -r theirs pw pr < <(python3 "$here/pickle_peer.py" "$count")
python3 - "$here/.." "$ours" "$ow" "$or" "$theirs" "$pw" "$pr" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from benchrow import row
ours, ow, orr, theirs, pw, pr = (float(x) for x in sys.argv[2:])
mb = 1e6
print("   write: %.1f MB in %.3f s = %.0f MB/s; pickle %.1f MB in %.3f s = %.0f MB/s; time ratio %.2f"
      % (ours / mb, ow, ours / mb / ow, theirs / mb, pw, theirs / mb / pw, pw / ow))
print("   read:  %.3f s = %.0f MB/s; pickle %.3f s = %.0f MB/s; time ratio %.2f"
      % (orr, ours / mb / orr, pr, theirs / mb / pr, pr / orr))
row("serialization: write of one nested value", ow, "python pickle", pw)
row("serialization: read of one nested value", orr, "python pickle", pr)
PY
