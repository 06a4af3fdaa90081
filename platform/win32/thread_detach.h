// Stand-in for a module's thread-local-storage callbacks: functions told
// when a thread that used thread-local storage ends.
#ifndef KEST_PLATFORM_WIN32_THREAD_DETACH_H_
#define KEST_PLATFORM_WIN32_THREAD_DETACH_H_

#include "platform/win32/types.h"

namespace kest::win32 {

// The platform's TLS callback shape.
using ThreadDetachCallback = void (*)(void* module, DWORD reason,
                                      void* reserved);

// Adds `callback`, called with (null, DLL_THREAD_DETACH, null) on every
// thread that stored a value with TlsSetValue, as that thread ends, before
// its thread-local values are dropped (so it may still read them). Callbacks
// run in registration order; one may not be removed. Nothing is called at
// process exit.
void RegisterThreadDetachCallback(ThreadDetachCallback callback);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_THREAD_DETACH_H_
