# Fuzz targets of the base runtime.
kest_add_fuzzer(NAME coding SRCS coding_fuzzer.cc DEPS kest_base_coding)
