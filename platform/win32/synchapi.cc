// Semaphores as handle-table objects over an abseil mutex and condition,
// and the single-object wait over WaitableObject.
#include "platform/win32/synchapi.h"

#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/waitable_object.h"
#include "platform/win32/winerror.h"

namespace {

using kest::win32::ObjectKind;
using kest::win32::WaitableObject;

class SemaphoreObject : public WaitableObject {
 public:
  SemaphoreObject(LONG initial_count, LONG maximum_count)
      : WaitableObject(ObjectKind::kSemaphore),
        maximum_(maximum_count),
        count_(initial_count) {}

  // False when `release` more tokens would pass the maximum.
  bool Release(LONG release, LONG* previous) {
    absl::MutexLock lock(&mu_);
    if (count_ > maximum_ - release) return false;
    if (previous != nullptr) *previous = count_;
    count_ += release;
    return true;
  }

  bool WaitFor(absl::Duration timeout) override {
    absl::MutexLock lock(&mu_);
    const absl::Condition has_token(
        +[](LONG* count) { return *count > 0; }, &count_);
    if (!mu_.AwaitWithTimeout(has_token, timeout)) return false;
    --count_;
    return true;
  }

 private:
  const LONG maximum_;
  absl::Mutex mu_;
  LONG count_ ABSL_GUARDED_BY(mu_);
};

HANDLE CreateSemaphore(LONG initial_count, LONG maximum_count, bool named) {
  if (named) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (initial_count < 0 || maximum_count < 1 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE handle = kest::win32::Insert(
      std::make_shared<SemaphoreObject>(initial_count, maximum_count));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count,
                        LONG maximum_count, LPCWSTR name) {
  if (kest::win32::InjectedFailure("CreateSemaphoreW")) return nullptr;
  return CreateSemaphore(initial_count, maximum_count,
                         name != nullptr && name[0] != 0);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count,
                        LONG maximum_count, LPCSTR name) {
  if (kest::win32::InjectedFailure("CreateSemaphoreA")) return nullptr;
  return CreateSemaphore(initial_count, maximum_count,
                         name != nullptr && name[0] != 0);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count,
                      LPLONG previous_count) {
  if (kest::win32::InjectedFailure("ReleaseSemaphore")) return FALSE;
  std::shared_ptr<SemaphoreObject> object =
      kest::win32::Lookup<SemaphoreObject>(semaphore);
  if (object == nullptr) return FALSE;
  if (release_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!object->Release(release_count, previous_count)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  if (kest::win32::InjectedFailure("WaitForSingleObject")) return WAIT_FAILED;
  // The lookup keeps the object alive even if another thread closes the
  // handle during the wait, as on the platform.
  std::shared_ptr<WaitableObject> waitable =
      kest::win32::Lookup<WaitableObject>(object);
  if (waitable == nullptr) return WAIT_FAILED;
  const absl::Duration timeout = milliseconds == INFINITE
                                     ? absl::InfiniteDuration()
                                     : absl::Milliseconds(milliseconds);
  return waitable->WaitFor(timeout) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
