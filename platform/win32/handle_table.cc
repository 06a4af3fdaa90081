// The handle table: a map from handle value to object under one mutex.
// Handle values count up by 4 and are never reused.
#include "platform/win32/handle_table.h"

#include <cstdint>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"

namespace kest::win32 {
namespace {

class HandleTable {
 public:
  HANDLE Insert(std::shared_ptr<KernelObject> object) {
    absl::MutexLock lock(&mu_);
    next_value_ += 4;
    objects_.emplace(next_value_, std::move(object));
    return reinterpret_cast<HANDLE>(next_value_);
  }

  std::shared_ptr<KernelObject> Lookup(HANDLE handle) {
    absl::MutexLock lock(&mu_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end()) return nullptr;
    return it->second;
  }

  // The removed object, or null when `handle` is not open; the caller drops
  // it after the lock is released, as its destructor may take other locks.
  std::shared_ptr<KernelObject> Remove(HANDLE handle) {
    absl::MutexLock lock(&mu_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<KernelObject> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  absl::Mutex mu_;
  std::uintptr_t next_value_ ABSL_GUARDED_BY(mu_) = 0;
  absl::flat_hash_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects_
      ABSL_GUARDED_BY(mu_);
};

HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

}  // namespace

namespace handle_table_internal {
std::shared_ptr<KernelObject> LookupObject(HANDLE handle) {
  return Table().Lookup(handle);
}
}  // namespace handle_table_internal

HANDLE Insert(std::shared_ptr<KernelObject> object) {
  return Table().Insert(std::move(object));
}

bool Close(HANDLE handle) {
  if (Table().Remove(handle) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace kest::win32
