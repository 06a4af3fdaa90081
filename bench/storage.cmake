# Configuration storage: SetAll of 1,000 protected values and Get of one
# value, beside the same SQL on a raw SQLite connection plus the protector
# alone; prints the ratios at the end of the run.
find_package(SQLite3 REQUIRED)
kest_cc_binary(NAME storage_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/storage_bench.cc
  DEPS kest_config_client_storage kest_platform_win32 SQLite::SQLite3
       absl::strings benchmark::benchmark)
