# Processes: the enumeration export beside a plain /proc walk reading the
# same names; prints the time ratio at the end of the run.
kest_cc_binary(NAME process_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/process_bench.cc
  DEPS kest_windows_processes benchmark::benchmark)
