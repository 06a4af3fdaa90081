// The readers-writer lock: the first reader in takes the semaphore for all
// readers, the last one out gives it back; a writer takes it alone.
#include "net/base/read_write_lock.h"

namespace orvo::base {

void ReadWriteLock::LockForRead() ABSL_NO_THREAD_SAFETY_ANALYSIS {
  if (writer_pending_.load(std::memory_order_acquire) > 0) {
    // Queue behind the pending writer, which holds the mutex.
    mutex_.Lock();
    mutex_.Unlock();
  }
  if (reader_count_.fetch_add(1, std::memory_order_acq_rel) == 0) {
    semaphore_.Wait();
  }
}

void ReadWriteLock::UnlockForRead() ABSL_NO_THREAD_SAFETY_ANALYSIS {
  if (reader_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    semaphore_.Post();
  }
}

void ReadWriteLock::LockForWrite() ABSL_NO_THREAD_SAFETY_ANALYSIS {
  writer_pending_.fetch_add(1, std::memory_order_acq_rel);
  mutex_.Lock();
  semaphore_.Wait();
}

void ReadWriteLock::UnlockForWrite() ABSL_NO_THREAD_SAFETY_ANALYSIS {
  semaphore_.Post();
  mutex_.Unlock();
  writer_pending_.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace orvo::base
