#!/bin/sh
# Builds the analyzer fuzz target with clang's libFuzzer and ASan/UBSan.
# Unlike the parser's target, the whole script library is built with clang
# (the analysis runs VM code: bindings, require calls), in a build folder
# of its own:
#   static_analyzer/fuzz/build_fuzz.sh <clang-build-dir> <out-binary>
# then run: <out-binary> <work-corpus> static_analyzer/fuzz/corpus ../fuzz/corpus -max_total_time=600
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
compiler=$(cd "$here/.." && pwd)
root=$(cd "$compiler/../../../../../.." && pwd)
build=$1
out=${2:-/tmp/velorn_analyze_fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKV_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target velorn_static_analyzer velorn_compiler velorn_compiler_optimizations \
  velorn_compiler_frontend velorn_vm -j3
velorn="$build/prog/1stPartyLibs/velorn/velorn/vm"
libs="$velorn/compiler/static_analyzer/libvelorn_static_analyzer.a $velorn/compiler/libvelorn_compiler.a \
  $velorn/compiler/optimizations/libvelorn_compiler_optimizations.a \
  $velorn/compiler/frontend/libvelorn_compiler_frontend.a $velorn/libvelorn_vm.a \
  $build/prog/engine/kernel/libengine_kernel.a $build/prog/engine/osApiWrappers/libengine_osApiWrappers.a \
  $build/prog/engine/baseUtil/libengine_baseUtil.a $build/prog/engine/memory/libengine_memory.a \
  $build/prog/platform/crashDump/libplatform_crashDump.a $build/prog/platform/messageBox/libplatform_messageBox.a"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -DKV_SANITIZED=1 \
  -I"$here" -I"$compiler" -I"$compiler/frontend" -I"$compiler/tests" -I"$compiler/.." -I"$root/prog/korvelInclude" "$here/fuzz/analyze_fuzz.cpp" \
  -Wl,--start-group $libs -Wl,--end-group -rdynamic -o "$out" -lpthread -ldl
