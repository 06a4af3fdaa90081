# The service control manager: an interrogate round trip beside a raw
# Unix-domain socket round trip, and start to running, with the test program
# as the service.
kest_cc_binary(NAME service_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/service_bench.cc
  DEPS kest_platform_win32 absl::flags absl::strings benchmark::benchmark)
add_dependencies(service_bench service_test_program)
target_compile_definitions(service_bench PRIVATE
  KEST_SERVICE_TEST_PROGRAM="$<TARGET_FILE:service_test_program>")
