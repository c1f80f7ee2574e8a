# The loopback API of the installed service over HTTP/1.1 and HTTP/2. The helper is installed from
# a folder of the test's own, beside the core file its built-in digest names: the stand-in core
# unless the build names another core file.
if(CORVANE_CORE_EXE AND NOT CORVANE_CORE_SHA256)
  set(api_service_core "${CORVANE_CORE_EXE}")
else()
  set(api_service_core "$<TARGET_FILE:standin_core>")
endif()
corvane_helper_test(helper_api_service_tests SOURCES api_service_test.cpp
  PROPERTIES RESOURCE_LOCK corvane_service FIXTURES_REQUIRED corvane_iphlpapi_double)
target_compile_definitions(helper_api_service_tests PRIVATE
  CORVANE_HELPER_EXE="$<TARGET_FILE:helper>" CORVANE_ACCEPTED_CORE="${api_service_core}")
add_dependencies(helper_api_service_tests helper standin_core)
