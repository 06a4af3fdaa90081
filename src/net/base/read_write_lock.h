// ReadWriteLock: many readers or one writer, over a Semaphore; readers that
// arrive while a writer is pending queue behind it.
#ifndef KEST_NET_BASE_READ_WRITE_LOCK_H_
#define KEST_NET_BASE_READ_WRITE_LOCK_H_

#include <atomic>
#include <cstdint>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "net/base/semaphore.h"

namespace orvo::base {

class ABSL_LOCKABLE ReadWriteLock {
 public:
  ReadWriteLock() : semaphore_(1) {}
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  void LockForRead() ABSL_SHARED_LOCK_FUNCTION();
  void UnlockForRead() ABSL_UNLOCK_FUNCTION();
  void LockForWrite() ABSL_EXCLUSIVE_LOCK_FUNCTION();
  void UnlockForWrite() ABSL_UNLOCK_FUNCTION();

 private:
  std::atomic<int32_t> reader_count_{0};
  std::atomic<int32_t> writer_pending_{0};
  // Held by the first reader until the last one leaves, or by a writer.
  Semaphore semaphore_;
  // Held by a writer from its arrival until it is done, so that later
  // readers wait behind it.
  absl::Mutex mutex_;
};

// Holds the read side of a ReadWriteLock for a scope.
class ABSL_SCOPED_LOCKABLE ReadLock {
 public:
  explicit ReadLock(ReadWriteLock* lock) ABSL_SHARED_LOCK_FUNCTION(lock)
      : lock_(lock) {
    lock_->LockForRead();
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  ~ReadLock() ABSL_UNLOCK_FUNCTION() { lock_->UnlockForRead(); }

 private:
  ReadWriteLock* const lock_;
};

// Holds the write side of a ReadWriteLock for a scope.
class ABSL_SCOPED_LOCKABLE WriteLock {
 public:
  explicit WriteLock(ReadWriteLock* lock) ABSL_EXCLUSIVE_LOCK_FUNCTION(lock)
      : lock_(lock) {
    lock_->LockForWrite();
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock() ABSL_UNLOCK_FUNCTION() { lock_->UnlockForWrite(); }

 private:
  ReadWriteLock* const lock_;
};

}  // namespace orvo::base

#endif  // KEST_NET_BASE_READ_WRITE_LOCK_H_
