# Metrics recorder: record details and statistics states from outside in the
# queue and batch building, and message hashing over arbitrary messages.
kest_add_fuzzer(NAME metrics_queue SRCS metrics_queue_fuzzer.cc
  DEPS kest_metrics_batch kest_metrics_parsing kest_base_time_testing
       kest_metrics_proto kest_aggregation_proto)
kest_add_fuzzer(NAME message_hash SRCS message_hash_fuzzer.cc
  DEPS kest_metrics_hashing kest_metrics_parsing kest_metrics_proto)
