# Metrics recorder exports: client information, record details and session
# invariants from the host.
kest_add_fuzzer(NAME recorder_exports SRCS recorder_exports_fuzzer.cc
  DEPS kest_metrics_exports kest_metrics_proto kest_eventlog_proto
       kest_aggregation_proto)
