# The SDDL converter of the Win32 stand-in (text from the host).
kest_add_fuzzer(NAME sddl SRCS sddl_fuzzer.cc DEPS kest_platform_win32)
