// Thread-pool waits on process handles: RegisterWaitForSingleObject and
// UnregisterWait, served by a few waiter threads over epoll and pidfds (one
// descriptor per wait, not a thread per wait).
#ifndef KEST_PLATFORM_WIN32_THREADPOOL_WAIT_H_
#define KEST_PLATFORM_WIN32_THREADPOOL_WAIT_H_

#include "platform/win32/types.h"

#define WT_EXECUTEDEFAULT 0x00000000u
#define WT_EXECUTEONLYONCE 0x00000008u

using WAITORTIMERCALLBACK = void (*)(PVOID context, BOOLEAN timer_or_wait_fired);

// Calls `callback(context, FALSE)` on a waiter thread once the process
// behind `object` has ended, or `callback(context, TRUE)` once
// `milliseconds` have passed first (INFINITE never times out; 0 fires at
// once for a running process). The wait handle is stored in
// `*new_wait_object` before the wait can fire, so a callback may read it
// from memory that `new_wait_object` points into. Every wait fires once
// (WT_EXECUTEONLYONCE is what callers pass; other flags are accepted).
// Callbacks of one waiter thread run one after another: a callback that
// blocks delays the others on its thread. ERROR_INVALID_PARAMETER for a
// null out-pointer or callback; ERROR_INVALID_HANDLE for a handle that is
// not a process.
BOOL RegisterWaitForSingleObject(PHANDLE new_wait_object, HANDLE object,
                                 WAITORTIMERCALLBACK callback, PVOID context,
                                 ULONG milliseconds, ULONG flags);

// Cancels a wait that has not fired and releases its handle; does not wait
// for a callback in progress. From inside its own callback, or while that
// callback runs, FALSE with ERROR_IO_PENDING (the handle is released all the
// same). ERROR_INVALID_HANDLE for anything else.
BOOL UnregisterWait(HANDLE wait_handle);

#endif  // KEST_PLATFORM_WIN32_THREADPOOL_WAIT_H_
