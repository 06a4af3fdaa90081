# Fuzz targets of the aggregators.
kest_add_fuzzer(NAME kll_state SRCS kll_state_fuzzer.cc
  DEPS kest_aggregation_kll kest_aggregation_proto)
