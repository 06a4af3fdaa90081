// Thread ids are the kernel's thread ids.
#include "platform/win32/processthreadsapi.h"

#include <unistd.h>

DWORD GetCurrentThreadId() {
  // Not cached per thread: a forked child's thread must report its own id.
  return static_cast<DWORD>(::gettid());
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
