# KLL quantile sketch: adds against an exact sort, merges against adds, state
# size, memory, and rank accuracy over several streams and seeds.
kest_cc_binary(NAME kll_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/kll_bench.cc
  DEPS kest_aggregation_kll benchmark::benchmark)
