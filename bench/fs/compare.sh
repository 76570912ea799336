#!/usr/bin/env bash
# compare.sh [--quick] <build-dir>: folder listing and mask search against
# find(1) on a tree generated in a temporary folder (20,000 files in quick
# mode, else 100,000).
set -euo pipefail
files=100000
if [ "${1:-}" = "--quick" ]; then files=20000; shift; fi
build=${1:?usage: compare.sh [--quick] <build-dir>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== fs_vs_find"
"$build/bench/fs/fs_vs_find" "$work" "$files"
