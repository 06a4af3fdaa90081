# Appended archive extraction: 64 MiB in 16 entries beside a plain 1024-byte
# read-and-write copy of the same bytes; prints the time ratio.
kest_cc_binary(NAME extract_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/extract_bench.cc
  DEPS kest_integrity_pe_extractor kest_pe_builder benchmark::benchmark
  WHOLE kest_base_log)
