// Semaphore over an atomic count, blocking on a Windows semaphore only when
// a waiter finds no token.
#include "net/base/semaphore.h"

#include <limits>

#include "net/base/logging.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/synchapi.h"

namespace orvo::base {

Semaphore::Semaphore(int32_t initial_count)
    : count_(initial_count),
      handle_(CreateSemaphoreW(nullptr, 0, std::numeric_limits<LONG>::max(),
                               nullptr)) {
  ORVO_CHECK(handle_ != nullptr) << "Couldn't create a semaphore.";
}

Semaphore::~Semaphore() { CloseHandle(handle_); }

bool Semaphore::Post() {
  if (count_.fetch_add(1, std::memory_order_acq_rel) < 0) {
    return ReleaseSemaphore(handle_, 1, nullptr) != FALSE;
  }
  return true;
}

bool Semaphore::TryWait() {
  int32_t count = count_.load(std::memory_order_acquire);
  while (count > 0) {
    if (count_.compare_exchange_weak(count, count - 1,
                                     std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

bool Semaphore::Wait() {
  if (TryWait() || TryWait()) return true;
  if (count_.fetch_sub(1, std::memory_order_acq_rel) > 0) return true;
  if (WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0) return true;
  count_.fetch_add(1, std::memory_order_acq_rel);
  return false;
}

bool Semaphore::TimedWait(DWORD milliseconds) {
  if (TryWait() || TryWait()) return true;
  if (count_.fetch_sub(1, std::memory_order_acq_rel) > 0) return true;
  if (WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0) return true;
  // Leave the waiters, unless a Post has already counted this waiter as
  // woken: then its Windows token is on its way and must be taken, or the
  // next blocked waiter would wake without a post.
  int32_t count = count_.load(std::memory_order_acquire);
  while (count < 0) {
    if (count_.compare_exchange_weak(count, count + 1,
                                     std::memory_order_acq_rel)) {
      return false;
    }
  }
  return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
}

}  // namespace orvo::base
