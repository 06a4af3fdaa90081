# Simulated crash reports through the exports beside write+fsync+rename of
# the same size, and the handler's start time.
kest_cc_binary(NAME crash_bench
  SRCS ${CMAKE_CURRENT_LIST_DIR}/crash_bench.cc
  DEPS kest_platform_crashdump benchmark::benchmark ${CMAKE_DL_LIBS})
add_dependencies(crash_bench kest_native crashpad_handler)
target_compile_definitions(crash_bench PRIVATE KEST_NATIVE_PATH="$<TARGET_FILE:kest_native>")
