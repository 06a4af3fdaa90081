# Metrics recorder: queueing and batching 10,000 instant records beside a
# batch built directly, the memory of statistics aggregated in place, and
# instant events through the export beside parsing their details.
kest_cc_binary(NAME recorder_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/recorder_bench.cc
  DEPS kest_metrics_batch kest_metrics_exports kest_base_time
       benchmark::benchmark)
