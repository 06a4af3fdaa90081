// Win32 synchronisation objects: unnamed semaphores and waits on a single
// object.
#ifndef KEST_PLATFORM_WIN32_SYNCHAPI_H_
#define KEST_PLATFORM_WIN32_SYNCHAPI_H_

#include "platform/win32/types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298L
#endif

// A semaphore with `initial_count` tokens of at most `maximum_count`.
// Security attributes are ignored; a name is refused (ERROR_NOT_SUPPORTED:
// only unnamed semaphores exist here). A negative initial count, a maximum
// below 1 or an initial count above the maximum gives
// ERROR_INVALID_PARAMETER. Null on failure; close with CloseHandle.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial_count,
                        LONG maximum_count, LPCWSTR name);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initial_count,
                        LONG maximum_count, LPCSTR name);

// Adds `release_count` (> 0) tokens, waking that many waiters; the count
// before is stored in `previous_count` when it is not null. Fails with
// ERROR_TOO_MANY_POSTS (count unchanged) when the maximum would be passed.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count,
                      LPLONG previous_count);

// Waits until `object` is signalled (WAIT_OBJECT_0; for a semaphore one
// token is taken) or `milliseconds` have passed (WAIT_TIMEOUT); INFINITE
// waits for ever and 0 only tests. WAIT_FAILED with ERROR_INVALID_HANDLE
// for a handle that is not open or names nothing waitable.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

#endif  // KEST_PLATFORM_WIN32_SYNCHAPI_H_
