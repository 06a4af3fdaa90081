# Fuzz targets of the platform stand-ins.
kest_add_fuzzer(NAME url SRCS url_fuzzer.cc DEPS kest_platform_url)
kest_add_fuzzer(NAME dpapi SRCS dpapi_fuzzer.cc DEPS kest_platform_win32)
kest_add_fuzzer(NAME utf SRCS utf_fuzzer.cc
  DEPS kest_platform_win32 kest_base_file_utf16)
