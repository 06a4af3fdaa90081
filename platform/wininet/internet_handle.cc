// The HINTERNET table: handle values count up by 4 from their own base, so
// they are never reused and never look like a Win32 handle of this process.
#include "platform/wininet/internet_handle.h"

#include <cstdint>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace kest::wininet {
namespace {

class HandleTable {
 public:
  HINTERNET Insert(std::shared_ptr<InternetObject> object) {
    absl::MutexLock lock(&mu_);
    next_value_ += 4;
    objects_.emplace(next_value_, std::move(object));
    return reinterpret_cast<HINTERNET>(next_value_);
  }

  std::shared_ptr<InternetObject> Lookup(HINTERNET handle) {
    absl::MutexLock lock(&mu_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second;
  }

  // The caller drops the object outside the lock: its destructor may end a
  // session and close connections.
  std::shared_ptr<InternetObject> Remove(HINTERNET handle) {
    absl::MutexLock lock(&mu_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<InternetObject> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  absl::Mutex mu_;
  std::uintptr_t next_value_ ABSL_GUARDED_BY(mu_) = 0x00CC0000;
  absl::flat_hash_map<std::uintptr_t, std::shared_ptr<InternetObject>> objects_
      ABSL_GUARDED_BY(mu_);
};

HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

}  // namespace

HINTERNET InsertHandle(std::shared_ptr<InternetObject> object) {
  return Table().Insert(std::move(object));
}

std::shared_ptr<InternetObject> LookupHandle(HINTERNET handle) {
  std::shared_ptr<InternetObject> object = Table().Lookup(handle);
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

std::shared_ptr<InternetObject> RemoveHandle(HINTERNET handle) {
  std::shared_ptr<InternetObject> object = Table().Remove(handle);
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace kest::wininet
