// The module-wide last-error slot of the Win32 exports: one value shared by
// every thread, which the host reads with ff_GetLastError. It is separate from
// the per-thread Win32 last error.
#ifndef KEST_SRC_WINDOWS_LAST_ERROR_SLOT_H_
#define KEST_SRC_WINDOWS_LAST_ERROR_SLOT_H_

#include "platform/win32/types.h"

namespace win32_ffi {

// Records `error` as the slot's value (a relaxed 32-bit store: a call on
// another thread may overwrite it before the host reads it).
void StoreLastError(DWORD error);

// Records the calling thread's Win32 last error.
void StoreThreadLastError();

// The slot's value; 0 until a wrapper stores one.
DWORD LoadLastError();

}  // namespace win32_ffi

#endif  // KEST_SRC_WINDOWS_LAST_ERROR_SLOT_H_
