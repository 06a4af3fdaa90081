// Process and token handles: enough of OpenProcess and OpenProcessToken to
// learn which user a process runs as.
#ifndef KEST_PLATFORM_WIN32_PROCESS_TOKEN_H_
#define KEST_PLATFORM_WIN32_PROCESS_TOKEN_H_

#include "platform/win32/types.h"

#ifndef PROCESS_QUERY_INFORMATION
#define PROCESS_QUERY_INFORMATION 0x0400u
#endif
#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#endif
#ifndef TOKEN_QUERY
#define TOKEN_QUERY 0x0008u
#endif

// A handle to process `process_id` (close it with CloseHandle).
// ERROR_INVALID_PARAMETER when no such process exists (or for id 0);
// ERROR_ACCESS_DENIED for a process of another user unless the caller is
// root. `desired_access` and `inherit_handle` are recorded only.
HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle,
                   DWORD process_id);

// A token handle of the process behind `process` (a handle from OpenProcess,
// or the pseudo handle (HANDLE)-1 for the calling process) in `*token`.
// ERROR_INVALID_HANDLE for anything that is not a process handle;
// ERROR_NOACCESS for a null `token`.
BOOL OpenProcessToken(HANDLE process, DWORD desired_access, PHANDLE token);

#endif  // KEST_PLATFORM_WIN32_PROCESS_TOKEN_H_
