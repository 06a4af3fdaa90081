// A map from handle values to shared objects under one mutex, shared by the
// Win32 handle table and the WinINet stand-in's HINTERNET table. Values count
// up by 4 from a base and are never reused.
#ifndef KEST_PLATFORM_WIN32_HANDLE_MAP_H_
#define KEST_PLATFORM_WIN32_HANDLE_MAP_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"

namespace kest::win32 {

template <typename Object>
class HandleMap {
 public:
  explicit HandleMap(std::uintptr_t base) : next_value_(base) {}

  // Adds `object` and returns its new handle value.
  std::uintptr_t Insert(std::shared_ptr<Object> object) {
    absl::MutexLock lock(&mu_);
    next_value_ += 4;
    objects_.emplace(next_value_, std::move(object));
    return next_value_;
  }

  // The object of `value`, or null when it is not open.
  std::shared_ptr<Object> Lookup(std::uintptr_t value) {
    absl::MutexLock lock(&mu_);
    auto it = objects_.find(value);
    return it == objects_.end() ? nullptr : it->second;
  }

  // The removed object, or null when `value` is not open; the caller drops it
  // after the lock is released, as its destructor may take other locks.
  std::shared_ptr<Object> Remove(std::uintptr_t value) {
    absl::MutexLock lock(&mu_);
    auto it = objects_.find(value);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  absl::Mutex mu_;
  std::uintptr_t next_value_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<std::uintptr_t, std::shared_ptr<Object>> objects_
      ABSL_GUARDED_BY(mu_);
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_HANDLE_MAP_H_
