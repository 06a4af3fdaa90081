// The table of manager and service handles. Values are 2 modulo 4, so none
// is ever equal to a kernel handle (multiples of 4), and none is reused.
#include "platform/win32/service_handles.h"

#include <cstdint>
#include <variant>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

using Entry = std::variant<std::shared_ptr<const ManagerObject>,
                           std::shared_ptr<const ServiceObject>>;

// Holds both kinds of handle in one map, with the variant telling them apart. Lookups hand out
// shared ownership, so an object stays alive for a call in progress even if another thread closes
// its handle.
class ScHandleTable {
 public:
  SC_HANDLE Insert(Entry entry) ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    // next_ is the last value given out and starts one step low: the first handle is 0x5C0002, the
    // second 0x5C0006.
    next_ += 4;
    entries_.emplace(next_, std::move(entry));
    return reinterpret_cast<SC_HANDLE>(next_);
  }

  template <typename T>
  std::shared_ptr<const T> Lookup(SC_HANDLE handle) ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    const auto found = entries_.find(reinterpret_cast<uintptr_t>(handle));
    if (found != entries_.end()) {
      // Null when the handle is of the other kind, so a manager handle given to LookupService
      // fails just as an unknown one does.
      if (const auto* object = std::get_if<std::shared_ptr<const T>>(
              &found->second)) {
        return *object;
      }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }

  bool Close(SC_HANDLE handle) ABSL_LOCKS_EXCLUDED(mutex_) {
    // Declared outside the inner block so that it outlives the lock.
    Entry removed;
    {
      absl::MutexLock lock(&mutex_);
      const auto found = entries_.find(reinterpret_cast<uintptr_t>(handle));
      if (found == entries_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
      }
      removed = std::move(found->second);
      entries_.erase(found);
    }
    return true;  // `removed` is released outside the lock
  }

 private:
  absl::Mutex mutex_;
  uintptr_t next_ ABSL_GUARDED_BY(mutex_) = 0x5C0002 - 4;
  absl::flat_hash_map<uintptr_t, Entry> entries_ ABSL_GUARDED_BY(mutex_);
};

ScHandleTable& Table() {
  static ScHandleTable* const table = new ScHandleTable;
  return *table;
}

// Keeps the specific rights and replaces each generic bit with its set. For a service,
// GENERIC_READ | SERVICE_STOP becomes SERVICE_STOP plus the read rights, with the GENERIC_READ bit
// gone, so later checks need to test specific bits only.
DWORD MapGeneric(DWORD desired, DWORD read, DWORD write, DWORD execute,
                 DWORD all) {
  DWORD mapped = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE |
                             GENERIC_ALL);
  if (desired & GENERIC_READ) mapped |= read;
  if (desired & GENERIC_WRITE) mapped |= write;
  if (desired & GENERIC_EXECUTE) mapped |= execute;
  if (desired & GENERIC_ALL) mapped |= all;
  return mapped;
}

}  // namespace

DWORD MapManagerAccess(DWORD desired_access) {
  return MapGeneric(
      desired_access,
      READ_CONTROL | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
      READ_CONTROL | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG,
      READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_LOCK,
      SC_MANAGER_ALL_ACCESS);
}

// GENERIC_EXECUTE is what covers starting and stopping. DELETE, which DeleteService tests, comes
// only with GENERIC_ALL or when asked for by name.
DWORD MapServiceAccess(DWORD desired_access) {
  return MapGeneric(
      desired_access,
      READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
          SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS,
      READ_CONTROL | SERVICE_CHANGE_CONFIG,
      READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
          SERVICE_USER_DEFINED_CONTROL,
      SERVICE_ALL_ACCESS);
}

// The object is const from here on, so threads can read it without a lock; changing granted rights
// means opening a new handle.
SC_HANDLE InsertManager(ManagerObject manager) {
  return Table().Insert(
      std::make_shared<const ManagerObject>(std::move(manager)));
}

SC_HANDLE InsertService(ServiceObject service) {
  return Table().Insert(
      std::make_shared<const ServiceObject>(std::move(service)));
}

std::shared_ptr<const ManagerObject> LookupManager(SC_HANDLE handle) {
  return Table().Lookup<ManagerObject>(handle);
}

std::shared_ptr<const ServiceObject> LookupService(SC_HANDLE handle) {
  return Table().Lookup<ServiceObject>(handle);
}

bool CloseScHandle(SC_HANDLE handle) { return Table().Close(handle); }

}  // namespace kest::win32
