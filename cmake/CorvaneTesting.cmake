# Test registration. Every test program is a Windows binary; CTest runs it through
# scripts/wine-run (the toolchain's cross-compiling emulator).
include(GoogleTest)

# corvane_add_gtest(<target> [PROPERTIES ...]) registers each test case of a GoogleTest program.
# Discovery happens when the tests run, so building never starts Wine.
function(corvane_add_gtest target)
  cmake_parse_arguments(arg "" "" "PROPERTIES" ${ARGN})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${target}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${arg_PROPERTIES})
endfunction()
