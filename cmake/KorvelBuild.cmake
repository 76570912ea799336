# Shared compiler settings and the helpers every component uses to declare
# its library and its test executable.

# ccache when installed, one cache per kind of tree (the release and the
# sanitizer trees would otherwise evict each other), shared by every clone
# of the project: paths below the source folder are hashed relative to it.
# In depend mode a miss costs one compilation: ccache keys the result by the
# headers the compiler's dependency file lists instead of running the
# preprocessor first, which on a cold cache added a tenth to every compile.
# A compile that reads a precompiled header is cached only with the
# sloppiness ccache asks for: it cannot see the macros the header was made
# under, nor whether it used the time.
find_program(KV_CCACHE ccache)
set(kv_ccache_env CCACHE_DEPEND=true CCACHE_SLOPPINESS=pch_defines,time_macros)
if(KV_CCACHE AND NOT DEFINED ENV{CCACHE_DIR})
  if(KV_SANITIZE)
    set(kv_tree_kind sanitize)
  elseif(KV_TSAN)
    set(kv_tree_kind tsan)
  else()
    string(TOLOWER "${CMAKE_BUILD_TYPE}" kv_tree_kind)
  endif()
  if(DEFINED ENV{XDG_CACHE_HOME})
    set(kv_cache_root "$ENV{XDG_CACHE_HOME}")
  else()
    set(kv_cache_root "$ENV{HOME}/.cache")
  endif()
  list(APPEND kv_ccache_env CCACHE_DIR=${kv_cache_root}/launcher-suite-ccache/${kv_tree_kind}
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true)
endif()
if(KV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${kv_ccache_env} ${KV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# The fastest linker installed: mold, else lld, else the default.
find_program(KV_MOLD mold)
find_program(KV_LLD ld.lld)
if(KV_MOLD)
  set(kv_linker -fuse-ld=mold)
elseif(KV_LLD)
  set(kv_linker -fuse-ld=lld)
endif()

# Unity builds: a library's or a test program's sources compile in batches,
# so the headers they share (GoogleTest, libtorrent, Boost) are parsed once
# per batch instead of once per file.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

add_library(kv_build_flags INTERFACE)
target_compile_options(kv_build_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  # In a unity batch every source is an included file, so g++ would take each
  # type of an anonymous namespace used by a class of that source for a header's.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>
  -fno-omit-frame-pointer
  # GTK's flags bring -pthread, which defines _REENTRANT, to some targets:
  # every target has it, so that all of a kind share one precompiled header.
  -pthread
  $<$<BOOL:${KV_WERROR}>:-Werror>)
# Test programs are compiled without optimisation in every tree: the code
# under test is the libraries', compiled as the tree's build type has it,
# and a test program's large, macro-made functions compile in half the time
# at -O0. The sanitizer tree's libraries are lightly optimised (below).
if(KV_SANITIZE)
  set(kv_library_optimisation -O1)
endif()
target_compile_options(kv_build_flags INTERFACE
  $<IF:$<BOOL:$<TARGET_PROPERTY:KV_TEST_PROGRAM>>,-O0,${kv_library_optimisation}>)
# Call stacks and crash reports resolve the program's own symbols.
target_link_options(kv_build_flags INTERFACE -rdynamic ${kv_linker})

if(KV_SANITIZE)
  # Libraries at -O1 (above) and line tables only: the tree compiles and its
  # tests run about twice as fast as at -O0 -g, and reports still name every
  # line. g++'s uninitialised-use analysis is unreliable under the sanitizers'
  # instrumentation (std::regex's functions warn at -O1); the release tree
  # keeps the warning, and clang has no such option. The programs' code,
  # libraries and executables, has both sanitizers; a test program's own
  # sources only the address one: the undefined-behaviour checks of its
  # macro-made assertions took a quarter of their compile time, and check no
  # line of the programs.
  target_compile_options(kv_build_flags INTERFACE
    $<IF:$<BOOL:$<TARGET_PROPERTY:KV_TEST_PROGRAM>>,-fsanitize=address,-fsanitize=address$<COMMA>undefined>
    -fno-sanitize-recover=undefined -g1 $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  target_link_options(kv_build_flags INTERFACE -fsanitize=address,undefined)
  # The instrumentation's records of every global and every checked
  # operation hold addresses: a position-independent program carries one
  # relocation for each (a third of its file) and the loader applies them
  # all at every start, which the tests pay thousands of times (programs,
  # the children they start, death tests). Fixed-address programs start a
  # fifth faster and are a quarter smaller to copy, pack and download in the
  # self-updater's tests. The release tree keeps position-independent ones.
  target_link_options(kv_build_flags INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  target_compile_definitions(kv_build_flags INTERFACE KV_SANITIZED=1)
endif()
if(KV_TSAN)
  # boost's and libtorrent's headers use atomic_thread_fence, which the thread
  # sanitizer does not model; g++ warns about each use.
  target_compile_options(kv_build_flags INTERFACE -fsanitize=thread -Wno-tsan)
  target_link_options(kv_build_flags INTERFACE -fsanitize=thread)
  target_compile_definitions(kv_build_flags INTERFACE KV_SANITIZED=1 KV_TSAN=1)
endif()

# Precompiled headers: a unity batch spent a second or two parsing the
# standard headers, and a test program's GoogleTest too, before a line of its
# own. A tree makes them twice, under the libraries' flags (kv_std_headers)
# and under the test programs' (the test kit's entry, kv_test_main), and
# every library and test program reads those of its kind: g++ takes a
# precompiled header only under the flags and macros it was made with
# (-Winvalid-pch says when it does not, an error with KV_WERROR).
# A fuzzing tree instruments some libraries only (-fsanitize=fuzzer-no-link)
# and clang takes a precompiled header only under the instrumentation it was
# made with: there every batch parses its headers itself.
if(KV_FUZZ)
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
  # Every program there links instrumented libraries: those that are no
  # fuzz target get libFuzzer's coverage runtime without its main.
  target_link_options(kv_build_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
set(KV_PRECOMPILED_STD_HEADERS <algorithm> <atomic> <chrono> <functional> <map> <memory> <mutex> <set> <sstream>
  <string> <thread> <unordered_map> <vector>)
add_library(kv_std_headers OBJECT ${CMAKE_CURRENT_LIST_DIR}/kv_std_headers.cpp)
target_link_libraries(kv_std_headers PRIVATE kv_build_flags)
target_precompile_headers(kv_std_headers PRIVATE ${KV_PRECOMPILED_STD_HEADERS})

# kv_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PUBLIC_HEADERS <dir>])
# A static library for one folder of the source tree. Its users include the
# folder's headers, or with PUBLIC_HEADERS only those of <dir> (by their
# path below it): the folder's headers are then the library's internals.
function(kv_library target)
  cmake_parse_arguments(ARG "" "PUBLIC_HEADERS" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  if(ARG_PUBLIC_HEADERS)
    target_include_directories(${target} PUBLIC ${ARG_PUBLIC_HEADERS} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(${target} PUBLIC kv_build_flags korvel_include ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_precompile_headers(${target} REUSE_FROM kv_std_headers)
endfunction()

# kv_posix_locale_tests(<test>...): the CTest tests run without LANG, LC_ALL
# and LC_CTYPE, in the POSIX locale of a session that sets none (a fresh
# machine, a service): code that needs a UTF-8 locale and does not make sure
# of one fails there, whatever the locale of the shell that runs CTest.
function(kv_posix_locale_tests)
  set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT_MODIFICATION "LANG=unset:;LC_ALL=unset:;LC_CTYPE=unset:")
endfunction()

# kv_tests(<target> SOURCES ... [DEPS ...] [SHARDS <n>] [FILTER <gtest filter>] [POSIX_LOCALE])
# One GoogleTest executable per component, registered as one CTest test, or
# as <n> tests <target>_<i>of<n> that each run every n-th case: the cases of
# a large program then wait for their services side by side. FILTER leaves
# cases out of these entries (a component registers them on their own).
# POSIX_LOCALE: the entries run as kv_posix_locale_tests has them.
function(kv_tests target)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "POSIX_LOCALE" "SHARDS;FILTER" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES KV_TEST_PROGRAM ON)
  # kv_test_main brings the kit every family's tests share (temporary
  # trees, log capture, child processes, tools), included by name.
  target_link_libraries(${target} PRIVATE kv_build_flags ${ARG_DEPS} kv_test_main)
  target_precompile_headers(${target} REUSE_FROM kv_test_main)
  set(filter)
  if(ARG_FILTER)
    set(filter --gtest_filter=${ARG_FILTER})
  endif()
  set(entries)
  if(ARG_SHARDS AND ARG_SHARDS GREATER 1)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      add_test(NAME ${target}_${number}of${ARG_SHARDS} COMMAND ${target} --gtest_brief=1 ${filter})
      set_tests_properties(${target}_${number}of${ARG_SHARDS} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
      list(APPEND entries ${target}_${number}of${ARG_SHARDS})
    endforeach()
  else()
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1 ${filter})
    list(APPEND entries ${target})
  endif()
  if(ARG_POSIX_LOCALE)
    kv_posix_locale_tests(${entries})
  endif()
  # Fixtures live beside the tests, in tests/data; KV_TEST_SOURCE_DIR names
  # the tests folder itself, which exists even when a component has no data.
  target_compile_definitions(${target} PRIVATE KV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
endfunction()

# kv_component(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [TEST_SHARDS <n>] [TEST_FILTER <filter>]
#   [TEST_POSIX_LOCALE] [PUBLIC_HEADERS <dir>])
# The usual shape of a folder: every *.cpp beside this CMakeLists.txt makes
# the library <name>, every tests/*.cpp makes the test executable <name>_tests.
# New files join without editing the CMakeLists. PUBLIC_HEADERS: as kv_library;
# TEST_POSIX_LOCALE: as kv_tests' POSIX_LOCALE.
function(kv_component name)
  cmake_parse_arguments(ARG "TEST_POSIX_LOCALE" "TEST_SHARDS;TEST_FILTER;PUBLIC_HEADERS" "DEPS;PRIVATE_DEPS;TEST_DEPS"
    ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    kv_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS}
      PUBLIC_HEADERS ${ARG_PUBLIC_HEADERS})
  else()
    # Headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE kv_build_flags korvel_include ${ARG_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    set(posix_locale)
    if(ARG_TEST_POSIX_LOCALE)
      set(posix_locale POSIX_LOCALE)
    endif()
    kv_tests(${name}_tests SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS} SHARDS ${ARG_TEST_SHARDS}
      FILTER ${ARG_TEST_FILTER} ${posix_locale})
    # The tests reach the internals.
    if(ARG_PUBLIC_HEADERS AND TARGET ${name}_tests)
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
  endif()
endfunction()
