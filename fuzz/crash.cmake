# Crash reporting: the report database's reading of its own record files.
kest_add_fuzzer(NAME crash_database SRCS crash_database_fuzzer.cc
  DEPS kest_platform_crashdump)
# Crash reporting: the handler's reading of its clients' messages.
kest_add_fuzzer(NAME crash_handler_messages SRCS crash_handler_messages_fuzzer.cc
  DEPS kest_platform_crashdump)
# Crash reporting: the handler's walk of a crashed process's annotation list.
kest_add_fuzzer(NAME crash_remote_annotations SRCS crash_remote_annotations_fuzzer.cc
  DEPS kest_platform_crashdump)
