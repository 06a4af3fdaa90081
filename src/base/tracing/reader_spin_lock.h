// murvo::ReaderSpinLock: a small spin lock with a reader count, for tables
// that are read on every thread exit and written rarely.
#ifndef KEST_BASE_TRACING_READER_SPIN_LOCK_H_
#define KEST_BASE_TRACING_READER_SPIN_LOCK_H_

#include <atomic>
#include <thread>

#include "absl/base/thread_annotations.h"

namespace murvo {

class ABSL_LOCKABLE ReaderSpinLock {
 public:
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    int expected = 0;
    while (!state_.compare_exchange_weak(expected, kWriter,
                                         std::memory_order_acquire)) {
      expected = 0;
      std::this_thread::yield();
    }
  }
  void Unlock() ABSL_UNLOCK_FUNCTION() {
    state_.store(0, std::memory_order_release);
  }

  void ReaderLock() ABSL_SHARED_LOCK_FUNCTION() {
    int seen = state_.load(std::memory_order_relaxed);
    while (seen == kWriter || !state_.compare_exchange_weak(
                                  seen, seen + 1, std::memory_order_acquire)) {
      if (seen == kWriter) {
        std::this_thread::yield();
        seen = state_.load(std::memory_order_relaxed);
      }
    }
  }
  void ReaderUnlock() ABSL_UNLOCK_FUNCTION() {
    state_.fetch_sub(1, std::memory_order_release);
  }

 private:
  static constexpr int kWriter = -1;
  // kWriter while written, else the number of readers.
  std::atomic<int> state_{0};
};

}  // namespace murvo

#endif  // KEST_BASE_TRACING_READER_SPIN_LOCK_H_
