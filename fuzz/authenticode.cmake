# Fuzz target of the Authenticode trust provider's signature parsing.
kest_add_fuzzer(NAME authenticode SRCS authenticode_fuzzer.cc
  DEPS kest_platform_win32)
