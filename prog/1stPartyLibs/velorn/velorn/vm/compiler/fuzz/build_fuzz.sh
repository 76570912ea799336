#!/bin/sh
# Builds the parser fuzz target with clang's libFuzzer and ASan/UBSan:
#   fuzz/build_fuzz.sh <out-binary>
# then run: <out-binary> fuzz/corpus -max_total_time=600
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
root=$(cd "$here/../../../../../.." && pwd)
out=${1:-/tmp/velorn_parse_fuzz}
inc="-I$here -I$here/tests -I$root/prog/korvelInclude"
engine=$(ls "$root"/prog/engine/memory/*.cpp "$root"/prog/engine/baseUtil/*.cpp "$root"/prog/engine/kernel/*.cpp \
  "$root"/prog/engine/osApiWrappers/*.cpp "$root"/prog/platform/*/*.cpp 2>/dev/null)
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined $inc -I"$root"/prog/engine/kernel \
  "$here"/*.cpp "$here"/fuzz/parse_fuzz.cpp $engine -o "$out" -lpthread -ldl
