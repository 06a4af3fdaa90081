// Thread identity from the Win32 process and thread API.
#ifndef KEST_PLATFORM_WIN32_PROCESSTHREADSAPI_H_
#define KEST_PLATFORM_WIN32_PROCESSTHREADSAPI_H_

#include "platform/win32/types.h"

// The calling thread's system-wide id (the kernel thread id).
DWORD GetCurrentThreadId();

#endif  // KEST_PLATFORM_WIN32_PROCESSTHREADSAPI_H_
