// The last error lives in a plain thread-local value, so every thread keeps
// its own and a new thread starts at 0.
#include "platform/win32/errhandlingapi.h"

namespace {
thread_local DWORD last_error = 0;
}  // namespace

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD error_code) { last_error = error_code; }
