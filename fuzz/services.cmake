# Fuzz targets of the service control manager: its record files and the
# messages between the manager and a service's dispatcher.
kest_add_fuzzer(NAME service_record SRCS service_record_fuzzer.cc
  DEPS kest_platform_win32)
kest_add_fuzzer(NAME service_messages SRCS service_messages_fuzzer.cc
  DEPS kest_platform_win32)
