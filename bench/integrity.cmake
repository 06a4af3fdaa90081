# Package integrity: GenerateFileHash beside OpenSSL SHA-256 of the same
# file, and the Authenticode check beside `osslsigncode verify`; prints the
# ratios at the end of the run.
kest_cc_binary(NAME integrity_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/integrity_bench.cc
  DEPS kest_integrity_process_identity kest_authenticode_signer
    OpenSSL::Crypto absl::flags benchmark::benchmark)
