// The process-wide table of Win32 handles: each open handle names one
// reference-counted kernel object of a kind (file, event, process, ...).
#ifndef KEST_PLATFORM_WIN32_HANDLE_TABLE_H_
#define KEST_PLATFORM_WIN32_HANDLE_TABLE_H_

#include <memory>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {

// What a kernel object is. New kinds are appended as stand-ins need them.
enum class ObjectKind {
  kFile,
  kEvent,
  kSemaphore,
  kPipe,
  kProcess,
  kThread,
  kToken,
  kJob,
  kWait,
};

// Base of every object a handle can name. Subclasses are looked up by type
// (`Lookup<T>`), so a family of kinds may share a common base class.
class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  ObjectKind kind() const { return kind_; }

  // Called when the object's handle is closed, outside the table's lock;
  // the object itself may live on while a call in progress still uses it.
  virtual void OnHandleClosed() {}

 private:
  const ObjectKind kind_;
};

namespace handle_table_internal {
std::shared_ptr<KernelObject> LookupObject(HANDLE handle);
}  // namespace handle_table_internal

// Adds `object` and returns its new handle: a non-null multiple of 4, never
// INVALID_HANDLE_VALUE, and never given out again in this process.
HANDLE Insert(std::shared_ptr<KernelObject> object);

// The object `handle` names if it is open and of type T (KernelObject takes
// any kind); otherwise null with last error ERROR_INVALID_HANDLE.
template <typename T>
std::shared_ptr<T> Lookup(HANDLE handle) {
  std::shared_ptr<T> object =
      std::dynamic_pointer_cast<T>(handle_table_internal::LookupObject(handle));
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Removes `handle`; false with last error ERROR_INVALID_HANDLE when it is not
// open. The object is released outside the table's lock.
bool Close(HANDLE handle);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_HANDLE_TABLE_H_
