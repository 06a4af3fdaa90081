// Win32 synchronisation objects: events, unnamed semaphores and waits on a
// single object.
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

// An event, manual-reset (stays set until ResetEvent) or auto-reset (a
// satisfied wait clears it and SetEvent wakes one waiter). Without a name
// (null or empty) it belongs to this process. A named event is shared by
// every process of the calling user: when one is open anywhere it is opened
// instead (the arguments then change nothing) and the last error is
// ERROR_ALREADY_EXISTS; a new one leaves 0. Names are compared exactly;
// CreateEventA takes UTF-8. Security attributes are ignored. Null on
// failure; close with CloseHandle.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                    BOOL initial_state, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                    BOOL initial_state, LPCSTR name);

// Sets or clears an event; ERROR_INVALID_HANDLE for anything but an event.
// Exported with C linkage: the host calls them directly.
extern "C" BOOL SetEvent(HANDLE event);
extern "C" BOOL ResetEvent(HANDLE event);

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
