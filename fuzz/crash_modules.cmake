# Crash reporting: the module reader's /proc maps parser and the uploader's
# reading of a dump's annotations stream.
kest_add_fuzzer(NAME crash_modules SRCS crash_modules_fuzzer.cc
  DEPS kest_platform_crashdump)
kest_add_fuzzer(NAME crash_minidump_annotations
  SRCS crash_minidump_annotations_fuzzer.cc DEPS kest_platform_crashdump)
