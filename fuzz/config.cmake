# Fuzz targets of the configuration core and client.
set(_kest_config_core_fuzz_deps
  kest_config_core kest_config_core_testing kest_config_core_proto
  kest_eventlog_proto)
kest_add_fuzzer(NAME config_sync_response SRCS config_sync_response_fuzzer.cc
  DEPS ${_kest_config_core_fuzz_deps})
kest_add_fuzzer(NAME config_stored_records SRCS config_stored_records_fuzzer.cc
  DEPS ${_kest_config_core_fuzz_deps})

# The exports through the loaded shared library, as the host reaches them.
kest_add_fuzzer(NAME config_client_exports SRCS config_client_exports_fuzzer.cc
  DEPS absl::flags_reflection absl::status absl::cord ${CMAKE_DL_LIBS})
add_dependencies(config_client_exports_fuzzer kest_native)
target_compile_definitions(config_client_exports_fuzzer PRIVATE
  KEST_NATIVE_PATH="$<TARGET_FILE:kest_native>")
# The host calls the exports through pointers of its own (void* for the
# client, as the Dart host does), which UBSan's function check would flag.
target_compile_options(config_client_exports_fuzzer PRIVATE -fno-sanitize=function)
