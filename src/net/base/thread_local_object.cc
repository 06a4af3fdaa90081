// Thread-local-storage keys over the Win32 TLS functions.
#include "net/base/thread_local_object.h"

#include <iostream>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/processthreadsapi.h"

namespace orvo::base {

ThreadLocalStorageKey CreateThreadLocalKey() {
  const DWORD index = TlsAlloc();
  // TLS_OUT_OF_INDEXES is the DWORD 0xFFFFFFFF, which would widen to 4294967295 rather than -1, so
  // it is mapped to the invalid key explicitly.
  if (index == TLS_OUT_OF_INDEXES) {
    std::cerr << "***ORVO error: Unable to create thread-local storage key: "
              << GetLastError() << "\n";
    return kInvalidThreadLocalStorageKey;
  }
  return index;
}

bool SetThreadLocalValue(ThreadLocalStorageKey key, void* value) {
  if (key == kInvalidThreadLocalStorageKey) return false;
  if (!TlsSetValue(static_cast<DWORD>(key), value)) {
    std::cerr << "***ORVO error: Unable to set thread-local storage pointer: "
              << GetLastError() << "\n";
    return false;
  }
  return true;
}

void* GetThreadLocalValue(ThreadLocalStorageKey key) {
  if (key == kInvalidThreadLocalStorageKey) return nullptr;
  // TlsGetValue also returns null on failure, so a null here does not tell an unset slot from an
  // error, and nothing is logged.
  return TlsGetValue(static_cast<DWORD>(key));
}

bool DeleteThreadLocalKey(ThreadLocalStorageKey key) {
  if (key == kInvalidThreadLocalStorageKey) return false;
  // Freeing the index leaves the objects that the slots pointed to untouched; ThreadLocalObject
  // deletes its instances before it calls this.
  if (!TlsFree(static_cast<DWORD>(key))) {
    std::cerr << "***ORVO error: Unable to delete thread-local storage key: "
              << GetLastError() << "\n";
    return false;
  }
  return true;
}

}  // namespace orvo::base
