# The service host and the serving layer: unit tests, Wine clients, and Linux HTTP stacks.
corvane_helper_test(helper_service_host_tests SOURCES service_host_test.cpp)
corvane_helper_test(helper_serving_tests SOURCES serving_test.cpp)
# How many connections are served at once, and how a connection ends.
corvane_helper_test(helper_serving_limits_tests SOURCES serving_limits_test.cpp)

# The serving layer against HTTP stacks of the Linux side (curl, nghttp, h2load).
add_executable(serving_interop_server serving_interop_server.cpp)
corvane_defaults(serving_interop_server)
target_link_libraries(serving_interop_server PRIVATE helper_lib)
if(MINGW)
  target_link_options(serving_interop_server PRIVATE -municode)
endif()
add_test(NAME helper_serving_interop
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/serving_interop.sh
    $<TARGET_FILE:serving_interop_server> ${CMAKE_SOURCE_DIR}/scripts/wine-run)
set_tests_properties(helper_serving_interop PROPERTIES TIMEOUT 240)

# The installed service stopped with connections open.
corvane_helper_test(helper_service_stop_tests SOURCES service_stop_test.cpp
  PROPERTIES RESOURCE_LOCK corvane_service FIXTURES_REQUIRED corvane_iphlpapi_double)
target_compile_definitions(helper_service_stop_tests PRIVATE CORVANE_HELPER_EXE="$<TARGET_FILE:helper>")
add_dependencies(helper_service_stop_tests helper)

# Not a test: the timings that bench/serving.sh prints. Named helper.exe in a folder of its own,
# so the prefix's owner-table stand-in serves it as it serves the service.
add_executable(serving_bench EXCLUDE_FROM_ALL serving_bench.cpp allocation_count.cpp)
corvane_defaults(serving_bench)
target_link_libraries(serving_bench PRIVATE helper_lib)
set_target_properties(serving_bench PROPERTIES OUTPUT_NAME helper
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/serving_bench)
if(MINGW)
  target_link_options(serving_bench PRIVATE -municode)
endif()

# The "logs" route with a large helper log and readers that do not take their replies.
corvane_helper_test(helper_logs_serving_tests SOURCES logs_serving_test.cpp)

# Making room for a new connection when every place is taken.
corvane_helper_test(helper_serving_room_tests SOURCES serving_room_test.cpp)

# A stop with connections that only wait on their clients, in each way they can.
corvane_helper_test(helper_serving_stop_tests SOURCES serving_stop_test.cpp)
