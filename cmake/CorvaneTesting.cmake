# Test registration. Every test program is a Windows binary; CTest runs it through
# scripts/wine-run (the toolchain's cross-compiling emulator).
include(GoogleTest)

# corvane_add_gtest(<target> [TEST_FILTER <gtest filter>] [PROPERTIES ...]) registers each test
# case of a GoogleTest program, or each one the filter lets through (a case that needs a test
# entry of its own stays out with "-Suite.Case"). Discovery happens when the tests run, so
# building never starts Wine.
function(corvane_add_gtest target)
  cmake_parse_arguments(arg "" "TEST_FILTER" "PROPERTIES" ${ARGN})
  set(filter)
  if(arg_TEST_FILTER)
    set(filter TEST_FILTER "${arg_TEST_FILTER}")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${target}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ${filter}
    PROPERTIES ${arg_PROPERTIES})
endfunction()
