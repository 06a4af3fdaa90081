# Crash dumps: a report with 1 MiB of extra memory ranges written and stored
# beside writing, syncing and renaming a file of the same size; prints the
# ratio at the end of the run.
kest_cc_binary(NAME minidump_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/minidump_bench.cc
  DEPS kest_platform_crashdump benchmark::benchmark)
