// Closing Win32 kernel-object handles.
#ifndef KEST_PLATFORM_WIN32_HANDLEAPI_H_
#define KEST_PLATFORM_WIN32_HANDLEAPI_H_

#include "platform/win32/types.h"

// Closes `object`: the handle becomes invalid at once and the object goes
// away when its last handle (or internal user) lets go. A null, invalid,
// pseudo or already closed handle fails with ERROR_INVALID_HANDLE.
extern "C" BOOL CloseHandle(HANDLE object);

#endif  // KEST_PLATFORM_WIN32_HANDLEAPI_H_
