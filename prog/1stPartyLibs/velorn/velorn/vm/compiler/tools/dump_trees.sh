#!/bin/sh
# Builds tools/tree_dump.cpp over the compiler libraries of an existing build
# and runs it over every script and compiler fuzz input of the repository:
#   tools/dump_trees.sh <build-dir> <out-file>
# Run it on a build before a change and on one after, then compare the two
# files with cmp: equal files mean the same diagnostics, trees and positions.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
root=$(cd "$here/../../../../../.." && pwd)
build=$(cd "$1" && pwd)
out=$2
vm="$build/prog/1stPartyLibs/velorn/velorn/vm"
libs="$vm/compiler/libvelorn_compiler.a $vm/compiler/optimizations/libvelorn_compiler_optimizations.a
  $vm/compiler/static_analyzer/libvelorn_static_analyzer.a $vm/compiler/frontend/libvelorn_compiler_frontend.a
  $vm/libvelorn_vm.a $build/prog/engine/kernel/libengine_kernel.a $build/prog/platform/messageBox/libplatform_messageBox.a
  $build/prog/engine/osApiWrappers/libengine_osApiWrappers.a $build/prog/engine/baseUtil/libengine_baseUtil.a
  $build/prog/engine/memory/libengine_memory.a $build/prog/engine/report/libengine_report.a
  $build/prog/platform/crashDump/libplatform_crashDump.a"
tool=$(mktemp /tmp/tree_dump.XXXXXX)
trap 'rm -f "$tool"' EXIT
c++ -std=c++20 -O1 -I"$here" -I"$here/frontend" -I"$here/tests" -I"$here/.." -I"$root/prog/korvelInclude" "$here/tools/tree_dump.cpp" \
  -Wl,--start-group $libs -Wl,--end-group -Wl,--undefined=kvl_kernel_report_hooks_linked -o "$tool" -lpthread -ldl
cd "$root"
find . -path ./build -prune -o \( -name '*.nut' -o -path '*/vm/compiler/fuzz/corpus/*' \) -type f -print | LC_ALL=C sort |
  "$tool" > "$out"
