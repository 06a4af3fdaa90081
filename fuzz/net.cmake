# Fuzz targets of the network stack and its HTTP clients.
kest_add_fuzzer(NAME http_response SRCS http_response_fuzzer.cc
  DEPS kest_config_client_http kest_net_http_client kest_net_network_testing)
