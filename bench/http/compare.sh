#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: the velorn host's korvel.http against
# curl on loopback nginx, in one run: httpDownload of a large file against
# `curl -o` (throughput, both checked with cmp), and 1,000 small GETs with
# 32 in flight against `curl --parallel` (requests per second; goal: at
# least 0.8 times curl's rate, a time at most 1.25 times curl's). Both are
# rows of bench/run.sh's table.
set -euo pipefail
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/../benchrow.sh"
host="$build/tests/scripts/velorn"
echo "== http (korvel.http against curl)"
if [ ! -x "$host" ] || [ ! -s "$host" ] || ! grep -q "korvel.http" "$host"; then
  echo "   skipped: no velorn host in $build"
  exit 0
fi
mib=1024; gets=1000
[ $quick -eq 1 ] && { mib=32; gets=200; }
tmp=$(mktemp -d)
nginx_pid=
cleanup() { [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
mkdir "$tmp/root" "$tmp/out"
head -c $((mib << 20)) /dev/urandom > "$tmp/root/big.bin"
printf 'small answer' > "$tmp/root/small.txt"
python3 "$root/tools/testnet/nginx.py" --root "$tmp/root" --state "$tmp/state" --timeout 900 > /dev/null &
nginx_pid=$!
for _ in $(seq 100); do [ -s "$tmp/state" ] && break; sleep 0.1; done
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http_port"])' "$tmp/state")
big="http://127.0.0.1:$port/big.bin"
small="http://127.0.0.1:$port/small.txt"

# The best of three runs of the command, in seconds: a busy machine slows
# single runs of either side at random.
seconds() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    t = time.monotonic()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    best = min(best or 1e9, time.monotonic() - t)
print(f"{best:.4f}")
PY
}

# The page cache holds the file after the first read; both runs see it warm.
cat "$tmp/root/big.bin" > /dev/null
t_curl=$(seconds curl -s -o "$tmp/out/curl.bin" "$big")
t_host=$(seconds "$host" "$here/download.nut" "$big" "$tmp/out/host.bin")
cmp "$tmp/root/big.bin" "$tmp/out/curl.bin"
cmp "$tmp/root/big.bin" "$tmp/out/host.bin"
python3 - "$mib" "$t_host" "$t_curl" <<'PY'
import sys
mib, host, curl = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print(f"   httpDownload {mib} MiB: {mib / host:8.1f} MiB/s   curl -o: {mib / curl:8.1f} MiB/s (files equal by cmp)")
PY
bench_row "korvel.http: httpDownload of $mib MiB" "$t_host" "curl -o" "$t_curl"

seq "$gets" | sed "s|.*|url = \"$small\"\noutput = \"/dev/null\"|" > "$tmp/curl.cfg"
t_curl=$(seconds curl -s --parallel --parallel-max 32 --parallel-immediate -K "$tmp/curl.cfg")
t_host=$(seconds "$host" "$here/small_gets.nut" "$small" "$gets" 32)
python3 - "$gets" "$t_host" "$t_curl" <<'PY'
import sys
n, host, curl = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print(f"   {n} small GETs, 32 in flight: korvel.http {n / host:8.0f} req/s   curl --parallel {n / curl:8.0f} req/s")
PY
bench_row "korvel.http: $gets small GETs, 32 in flight" "$t_host" "curl --parallel" "$t_curl" 1.25
