# Shared compiler settings and the helpers every component uses to declare
# its library and its test executable.

find_program(KV_CCACHE ccache)
if(KV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KV_CCACHE})
endif()

add_library(kv_build_flags INTERFACE)
target_compile_options(kv_build_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  -fno-omit-frame-pointer
  $<$<BOOL:${KV_WERROR}>:-Werror>)
# Call stacks and crash reports resolve the program's own symbols.
target_link_options(kv_build_flags INTERFACE -rdynamic)

if(KV_SANITIZE)
  target_compile_options(kv_build_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  target_link_options(kv_build_flags INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(kv_build_flags INTERFACE KV_SANITIZED=1)
endif()
if(KV_TSAN)
  # boost's and libtorrent's headers use atomic_thread_fence, which the thread
  # sanitizer does not model; g++ warns about each use.
  target_compile_options(kv_build_flags INTERFACE -fsanitize=thread -Wno-tsan)
  target_link_options(kv_build_flags INTERFACE -fsanitize=thread)
  target_compile_definitions(kv_build_flags INTERFACE KV_SANITIZED=1 KV_TSAN=1)
endif()

# kv_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library for one folder of the source tree.
function(kv_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC kv_build_flags korvel_include ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kv_tests(<target> SOURCES ... [DEPS ...])
# One GoogleTest executable per component, registered as one CTest test.
function(kv_tests target)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE kv_build_flags ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  # Fixtures live beside the tests, in tests/data; KV_TEST_SOURCE_DIR names
  # the tests folder itself, which exists even when a component has no data.
  target_compile_definitions(${target} PRIVATE KV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    KV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
endfunction()

# kv_component(<name> [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# The usual shape of a folder: every *.cpp beside this CMakeLists.txt makes
# the library <name>, every tests/*.cpp makes the test executable <name>_tests.
# New files join without editing the CMakeLists.
function(kv_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    kv_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  else()
    # Headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE kv_build_flags korvel_include ${ARG_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    kv_tests(${name}_tests SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS})
  endif()
endfunction()
