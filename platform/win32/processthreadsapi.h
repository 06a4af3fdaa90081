// Thread identity and thread-local storage from the Win32 process and thread
// API.
#ifndef KEST_PLATFORM_WIN32_PROCESSTHREADSAPI_H_
#define KEST_PLATFORM_WIN32_PROCESSTHREADSAPI_H_

#include "platform/win32/types.h"

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

// The calling thread's system-wide id (the kernel thread id).
DWORD GetCurrentThreadId();

DWORD GetCurrentProcessId();  // the calling process's id

BOOL SwitchToThread();  // Yields the processor to another ready thread.

// Allocates a thread-local storage index (there are 1088) whose value is
// null on every thread; TLS_OUT_OF_INDEXES when none is left.
DWORD TlsAlloc();

// Releases an index; ERROR_INVALID_PARAMETER when it is not allocated.
BOOL TlsFree(DWORD tls_index);

// The calling thread's value at the index, with last error 0; null with
// ERROR_INVALID_PARAMETER for an index that is not allocated.
LPVOID TlsGetValue(DWORD tls_index);

// Sets the calling thread's value at the index.
BOOL TlsSetValue(DWORD tls_index, LPVOID tls_value);

// The session of a process: the number in the XDG_SESSION_ID of its initial
// environment, else 0. A process that does not exist is
// ERROR_INVALID_PARAMETER; one whose environment the caller may not read
// ERROR_ACCESS_DENIED.
BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id);

#define STILL_ACTIVE 259u

// The exit code of the process behind `process`: STILL_ACTIVE while it runs;
// the code it exited with (or the number of the signal that ended it) once
// it has ended, for a child of the caller that is not yet reaped. An ended
// process whose code cannot be read (reaped, or not the caller's child) is
// ERROR_ACCESS_DENIED.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

#endif  // KEST_PLATFORM_WIN32_PROCESSTHREADSAPI_H_
