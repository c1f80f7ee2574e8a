# The service host and the serving layer: unit tests, Wine clients, and Linux HTTP stacks.
corvane_helper_test(helper_service_host_tests SOURCES service_host_test.cpp)
corvane_helper_test(helper_serving_tests SOURCES serving_test.cpp)
