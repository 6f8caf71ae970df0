# Two precompiled headers serve every target: one for the libraries, one for
# the test executables. A precompiled header of nlohmann/json under the
# sanitizers is well over 100 MB, so one per target would fill a small disk.
# The headers below depend on no macro a target defines, so every target can
# share them (-Winvalid-pch reports it if that ever stops being true); the
# GoogleTest settings they see must be the same everywhere, and -pthread is
# set for the whole project for the same reason.
add_library(tessvar_pch_library OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
target_precompile_headers(tessvar_pch_library PRIVATE
  <string> <string_view> <vector> <map> <memory> <functional> <optional>
  <nlohmann/json.hpp>)

# tessvar_test_code(<target>)
#   Marks a target of the test tree's own code: the tests, the fake server,
#   the test helpers and the precompiled header they share. With
#   TESSVAR_TEST_CODE_O0 it is compiled without optimisation, the sanitizers
#   kept: under them the optimiser is most of a test unit's compile time,
#   and the code under test keeps the project's flags. It stays off by
#   default, since the benchmarks build the fake server in a Release tree.
function(tessvar_test_code target)
  if(TESSVAR_TEST_CODE_O0)
    # After the configuration's own -O flags, so this one wins.
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

if(TESSVAR_BUILD_TESTS)
  add_library(tessvar_pch_test OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_precompile_headers(tessvar_pch_test PRIVATE
    <string> <vector> <map> <memory> <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>
    ${PROJECT_SOURCE_DIR}/cmake/json_instances.h)
  target_link_libraries(tessvar_pch_test PRIVATE GTest::gmock GTest::gtest)
  # A precompiled header is only used by units compiled at its own -O level.
  tessvar_test_code(tessvar_pch_test)
  # The JSON classes that header declares, compiled once for every test
  # program (see json_instances.h).
  add_library(tessvar_json_instances STATIC ${PROJECT_SOURCE_DIR}/cmake/json_instances.cpp)
  target_link_libraries(tessvar_json_instances PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(tessvar_json_instances REUSE_FROM tessvar_pch_test)
  tessvar_test_code(tessvar_json_instances)
endif()

# tessvar_library(<package> [DEPS <targets>...])
#   Builds src/<package>/*.cpp into the static library tessvar_<package>
#   (alias tessvar::<package>). Headers are included as "<package>/x.h"
#   relative to src/. A package without sources becomes an INTERFACE library.
function(tessvar_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" target_suffix ${name})
  set(target tessvar_${target_suffix})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_precompile_headers(${target} REUSE_FROM tessvar_pch_library)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tessvar::${target_suffix} ALIAS ${target})
endfunction()

# tessvar_test(<name> [DEPS <targets>...])
#   Builds tests/<name>/*.cpp into one GoogleTest executable test_<name>
#   and registers each test case with CTest.
function(tessvar_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" target_suffix ${name})
  set(target test_${target_suffix})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} tessvar_json_instances GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    TESSVAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TESSVAR_BINARY="$<TARGET_FILE:tessvar>")
  target_precompile_headers(${target} REUSE_FROM tessvar_pch_test)
  tessvar_test_code(${target})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TESSVAR_USAGE_STATS=0")
endfunction()
