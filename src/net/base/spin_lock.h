// SpinLock: a one-word lock for very short critical sections (the proxies
// of weak references), yielding the processor after a long spin.
#ifndef KEST_NET_BASE_SPIN_LOCK_H_
#define KEST_NET_BASE_SPIN_LOCK_H_

#include <atomic>
#include <cstdint>

#include "absl/base/thread_annotations.h"

namespace orvo::base {

class ABSL_LOCKABLE SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  // Spins until the lock is free; from the 1,001st failed try on, each
  // further try is preceded by SwitchToThread.
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION();
  void Unlock() ABSL_UNLOCK_FUNCTION();

 private:
  std::atomic<int32_t> word_{0};  // 0 free, 1 held.
};

// Holds a SpinLock for a scope.
class ABSL_SCOPED_LOCKABLE SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock* lock) ABSL_EXCLUSIVE_LOCK_FUNCTION(lock)
      : lock_(lock) {
    lock_->Lock();
  }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;
  ~SpinLockGuard() ABSL_UNLOCK_FUNCTION() { lock_->Unlock(); }

 private:
  SpinLock* const lock_;
};

}  // namespace orvo::base

#endif  // KEST_NET_BASE_SPIN_LOCK_H_
