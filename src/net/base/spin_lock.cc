// The spin lock: compare-and-swap, yielding after 1,000 failed tries.
#include "net/base/spin_lock.h"

#include "platform/win32/processthreadsapi.h"

namespace orvo::base {

void SpinLock::Lock() {
  int tries = 0;
  int32_t expected = 0;
  while (!word_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    expected = 0;
    if (++tries > 1000) SwitchToThread();
  }
}

void SpinLock::Unlock() { word_.store(0, std::memory_order_release); }

}  // namespace orvo::base
