# The launcher beside posix_spawn and the process watcher on 1,000 children;
# prints the ratio and the watcher's figures.
kest_cc_binary(NAME process_launch_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/process_launch_bench.cc
  DEPS kest_windows_launcher kest_platform_win32 absl::synchronization absl::time
       benchmark::benchmark)
