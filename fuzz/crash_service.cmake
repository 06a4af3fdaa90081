# The crash-report service stand-in's reading of uploaded reports.
kest_add_fuzzer(NAME crash_service SRCS crash_service_fuzzer.cc
  DEPS kest_services_lib)
