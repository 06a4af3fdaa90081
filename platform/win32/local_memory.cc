// LocalAlloc and LocalFree over the C heap; fixed memory only, so the
// handle is the memory's address.
#include <cstdlib>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (kest::win32::InjectedFailure("LocalAlloc")) return nullptr;
  if ((flags & ~LMEM_ZEROINIT) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero-byte request still gets a distinct block, as the platform's does.
  void* memory = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(bytes ? bytes : 1, 1)
                                              : std::malloc(bytes ? bytes : 1);
  if (memory == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
  if (kest::win32::InjectedFailure("LocalFree")) return memory;
  std::free(memory);
  return nullptr;
}
