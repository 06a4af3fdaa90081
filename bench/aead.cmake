# Encryption exports and signed-manifest verification beside raw OpenSSL;
# prints the throughput ratios at the end of the run.
find_package(OpenSSL REQUIRED)
kest_cc_binary(NAME aead_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/aead_bench.cc
  DEPS kest_integrity_tink kest_integrity_manifest kest_platform_aead_testing
       absl::flags absl::strings benchmark::benchmark OpenSSL::Crypto
  WHOLE kest_integrity_coredump kest_base_log kest_base_status)
