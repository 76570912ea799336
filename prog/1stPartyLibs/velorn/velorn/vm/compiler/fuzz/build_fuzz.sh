#!/bin/sh
# Builds the parser fuzz target with clang's libFuzzer and ASan/UBSan over
# the engine libraries of an existing build:
#   fuzz/build_fuzz.sh <engine-build-dir> <out-binary>
# then run: <out-binary> fuzz/corpus -max_total_time=600
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
root=$(cd "$here/../../../../../.." && pwd)
build=$1
out=${2:-/tmp/velorn_parse_fuzz}
libs="$build/prog/1stPartyLibs/velorn/velorn/vm/libvelorn_vm.a $build/prog/engine/kernel/libengine_kernel.a $build/prog/engine/osApiWrappers/libengine_osApiWrappers.a \
  $build/prog/engine/baseUtil/libengine_baseUtil.a $build/prog/engine/memory/libengine_memory.a \
  $build/prog/platform/crashDump/libplatform_crashDump.a $build/prog/platform/messageBox/libplatform_messageBox.a"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$here" -I"$here/frontend" -I"$here/.." -I"$here/tests" \
  -I"$root/prog/korvelInclude" "$here"/*.cpp "$here"/frontend/*.cpp "$here"/optimizations/*.cpp "$here"/static_analyzer/*.cpp "$here"/fuzz/parse_fuzz.cpp -Wl,--start-group $libs -Wl,--end-group -o "$out" -lpthread -ldl
