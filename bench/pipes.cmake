# Pipe message round trips through ff_CreateNamedPipe's pipe with overlapped
# reads, beside a raw SOCK_SEQPACKET socket pair; prints the ratios.
kest_cc_binary(NAME pipe_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/pipe_bench.cc
  DEPS kest_windows_pipes kest_platform_win32 absl::strings absl::synchronization
       benchmark::benchmark)
