// The slot is a relaxed atomic: single 32-bit reads and writes, no ordering.
#include "windows/last_error_slot.h"

#include <atomic>

#include "platform/win32/errhandlingapi.h"

namespace win32_ffi {
namespace {

std::atomic<DWORD> g_last_error{0};

}  // namespace

void StoreLastError(DWORD error) {
  g_last_error.store(error, std::memory_order_relaxed);
}

void StoreThreadLastError() { StoreLastError(GetLastError()); }

DWORD LoadLastError() { return g_last_error.load(std::memory_order_relaxed); }

}  // namespace win32_ffi
