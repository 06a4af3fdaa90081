# Configuration client: the latest configuration and a sync through the
# exports, against the loopback configuration service, beside their floors;
# prints the ratios at the end of the run.
kest_cc_binary(NAME config_client_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/config_client_bench.cc
  DEPS kest_config_client_exports kest_config_client kest_config_client_storage
       kest_services_lib kest_net_http_client kest_platform_wininet
       kest_platform_win32 absl::flags_reflection absl::status absl::statusor
       absl::strings absl::str_format absl::synchronization
       benchmark::benchmark
  WHOLE kest_config_core_proto kest_eventlog_proto)
