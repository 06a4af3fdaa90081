// The calling thread's Win32 last-error value.
#ifndef KEST_PLATFORM_WIN32_ERRHANDLINGAPI_H_
#define KEST_PLATFORM_WIN32_ERRHANDLINGAPI_H_

#include "platform/win32/types.h"

// The last error the calling thread set (0 on a thread that never set one).
extern "C" DWORD GetLastError();

// Sets the calling thread's last error; other threads' values are untouched.
void SetLastError(DWORD error_code);

#endif  // KEST_PLATFORM_WIN32_ERRHANDLINGAPI_H_
