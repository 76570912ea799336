#!/bin/sh
# Builds the text-parser fuzz target with clang, libFuzzer, ASan and UBSan:
#   fuzz/buildBlkTextFuzz.sh <output binary>
# then, for example:  <binary> -max_total_time=600 -max_len=4096 fuzz/corpus
set -e
here=$(cd "$(dirname "$0")" && pwd)
prog=$(cd "$here/../../../.." && pwd)
out=${1:-/tmp/blkTextFuzz}
model="blk_blocks blk_core blk_edit blk_errors blk_get blk_owned hashNameMap includeResolver pagedStringHeap"
text="blkTextValues blkParser blkIncludes blkComments blkParamInsert blkLoad blkWriter blkFileRead"
srcs=""
for f in $model $text; do srcs="$srcs $prog/engine/ioSys/dataBlock/$f.cpp"; done
for d in memory baseUtil kernel osApiWrappers; do srcs="$srcs $(ls $prog/engine/$d/*.cpp)"; done
srcs="$srcs $(ls $prog/platform/crashDump/*.cpp $prog/platform/messageBox/*.cpp)"
inc="-I$prog/korvelInclude -I$prog/engine/ioSys/dataBlock -I$prog/engine/ioSys/dataBlock/tests -I$prog/engine/kernel -I$prog/engine/osApiWrappers -I$prog/engine/baseUtil -I$prog/engine/memory -I$prog/platform/crashDump -I$prog/platform/messageBox"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -DKV_SANITIZED=1 $inc \
  "$here/blkTextFuzz.cpp" $srcs -o "$out" -lgtest -ldl -lpthread
echo "$out"
