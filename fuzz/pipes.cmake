# A pipe server reading arbitrary client greetings and messages.
kest_add_fuzzer(NAME pipe_server SRCS pipe_server_fuzzer.cc DEPS kest_platform_win32)
