# Fuzz targets of the process stand-ins: the /proc text parsers and the
# command-line splitter.
kest_add_fuzzer(NAME proc_text SRCS proc_text_fuzzer.cc DEPS kest_platform_win32)
kest_add_fuzzer(NAME command_line SRCS command_line_fuzzer.cc DEPS kest_platform_win32)
