// Semaphores as handle-table objects over an atomic count, with an abseil
// mutex and condition for the threads that sleep; the single-object wait
// over WaitableObject.
#include "platform/win32/synchapi.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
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

// The count is an atomic, so a release or a wait that finds a token takes
// no lock; the mutex and condition serve only threads that must sleep. A
// waiter spins briefly before sleeping: a token that comes within that time
// (a worker's next job, say) costs no sleep and wake-up.
class SemaphoreObject : public WaitableObject {
 public:
  SemaphoreObject(LONG initial_count, LONG maximum_count)
      : WaitableObject(ObjectKind::kSemaphore),
        maximum_(maximum_count),
        count_(initial_count) {}

  // False when `release` more tokens would pass the maximum.
  bool Release(LONG release, LONG* previous) {
    LONG count = count_.load();
    do {
      if (count > maximum_ - release) return false;
    } while (!count_.compare_exchange_weak(count, count + release));
    if (previous != nullptr) *previous = count;
    // Sequentially consistent with the sleeper's registration: either it
    // sees the new tokens before sleeping, or this sees it and wakes it.
    if (sleepers_.load() > 0) {
      absl::MutexLock lock(&mu_);
      if (release == 1) {
        cv_.Signal();
      } else {
        cv_.SignalAll();
      }
    }
    return true;
  }

  bool WaitFor(absl::Duration timeout) override {
    if (TryTake()) return true;
    if (timeout <= absl::ZeroDuration()) return false;
    const absl::Time deadline = absl::Now() + timeout;
    if (Spin(std::min(deadline, absl::Now() + kSpinTime))) return true;
    absl::MutexLock lock(&mu_);
    sleepers_.fetch_add(1);
    bool taken = TryTake();
    while (!taken) {
      const bool timed_out = cv_.WaitWithDeadline(&mu_, deadline);
      taken = TryTake();
      if (timed_out) break;
    }
    sleepers_.fetch_sub(1);
    return taken;
  }

 private:
  static constexpr absl::Duration kSpinTime = absl::Microseconds(50);

  bool TryTake() {
    LONG count = count_.load();
    while (count > 0) {
      if (count_.compare_exchange_weak(count, count - 1)) return true;
    }
    return false;
  }

  // Polls for a token until `until`, yielding the processor between looks.
  bool Spin(absl::Time until) {
    do {
      sched_yield();
      if (TryTake()) return true;
    } while (absl::Now() < until);
    return false;
  }

  const LONG maximum_;
  std::atomic<LONG> count_;
  std::atomic<int> sleepers_{0};
  absl::Mutex mu_;
  absl::CondVar cv_;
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
