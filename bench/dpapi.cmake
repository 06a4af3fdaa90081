# Data protection: the two exports on 1 MiB beside OpenSSL AES-256-GCM with a
# per-call output block; prints the rate ratio at the end of the run.
kest_cc_binary(NAME dpapi_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/dpapi_bench.cc
  DEPS kest_windows_security OpenSSL::Crypto benchmark::benchmark)
