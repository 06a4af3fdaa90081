// Semaphore: a counting semaphore whose uncontended post and wait touch only
// an atomic count; a Windows semaphore is used only to block and wake.
#ifndef KEST_NET_BASE_SEMAPHORE_H_
#define KEST_NET_BASE_SEMAPHORE_H_

#include <atomic>
#include <cstdint>

#include "platform/win32/types.h"

namespace orvo::base {

class Semaphore {
 public:
  Semaphore() : Semaphore(0) {}
  explicit Semaphore(int32_t initial_count);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();

  // Adds a token, waking one blocked waiter if any. False only when waking
  // it failed.
  bool Post();

  // Takes a token, blocking until one is there. False only when the
  // platform wait failed (the waiter's place is given back).
  bool Wait();

  // Takes a token if one is there at once; never blocks.
  bool TryWait();

  // As Wait, but gives up after `milliseconds` (false). A token that a
  // concurrent Post already committed to this waiter is still taken.
  bool TimedWait(DWORD milliseconds);

 private:
  // Positive: tokens available; negative: minus the number of blocked waiters.
  std::atomic<int32_t> count_;
  HANDLE handle_;
};

}  // namespace orvo::base

#endif  // KEST_NET_BASE_SEMAPHORE_H_
