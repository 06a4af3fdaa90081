# Event-logging client: logging and uploading 1,000 events beside plain
# serialization of the same events.
kest_cc_binary(NAME eventlog_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/eventlog_bench.cc
  DEPS kest_eventlog_logger kest_eventlog_uploader kest_eventlog_store
       benchmark::benchmark)
