# Fuzz targets of the event-logging client.
kest_add_fuzzer(NAME log_response SRCS log_response_fuzzer.cc
  DEPS kest_eventlog_uploader kest_eventlog_store kest_net_http_client
       kest_eventlog_proto)
