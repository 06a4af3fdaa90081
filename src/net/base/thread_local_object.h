// Per-thread objects on Windows thread-local storage: the key functions and
// ThreadLocalObject<T>, which makes one T per thread on first use and
// deletes them all when it is destroyed.
#ifndef KEST_NET_BASE_THREAD_LOCAL_OBJECT_H_
#define KEST_NET_BASE_THREAD_LOCAL_OBJECT_H_

#include <cstdint>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace orvo::base {

using ThreadLocalStorageKey = int64_t;
inline constexpr ThreadLocalStorageKey kInvalidThreadLocalStorageKey = -1;

// A new key, or -1 after writing "***ORVO error: ..." to standard error.
ThreadLocalStorageKey CreateThreadLocalKey();
// False for key -1 or a platform failure (written to standard error).
bool SetThreadLocalValue(ThreadLocalStorageKey key, void* value);
// Null for key -1 or when the calling thread set nothing.
void* GetThreadLocalValue(ThreadLocalStorageKey key);
// False for key -1 or a platform failure (written to standard error).
bool DeleteThreadLocalKey(ThreadLocalStorageKey key);

template <typename T>
class ThreadLocalObject {
 public:
  ThreadLocalObject() : key_(CreateThreadLocalKey()) {}
  ThreadLocalObject(const ThreadLocalObject&) = delete;
  ThreadLocalObject& operator=(const ThreadLocalObject&) = delete;
  ~ThreadLocalObject() {
    absl::MutexLock lock(&mutex_);
    for (T* instance : instances_) delete instance;
    instances_.clear();
    DeleteThreadLocalKey(key_);
    key_ = kInvalidThreadLocalStorageKey;
  }

  // The calling thread's instance, made (value-initialised) on first use;
  // null when there is no key.
  T* Get() {
    if (void* value = GetThreadLocalValue(key_)) return static_cast<T*>(value);
    if (key_ == kInvalidThreadLocalStorageKey) return nullptr;
    T* instance = new T();
    if (!SetThreadLocalValue(key_, instance)) {
      delete instance;
      return nullptr;
    }
    absl::MutexLock lock(&mutex_);
    instances_.push_back(instance);
    return instance;
  }

 private:
  // Written only by the constructor and the destructor.
  ThreadLocalStorageKey key_;
  absl::Mutex mutex_;
  std::vector<T*> instances_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace orvo::base

#endif  // KEST_NET_BASE_THREAD_LOCAL_OBJECT_H_
