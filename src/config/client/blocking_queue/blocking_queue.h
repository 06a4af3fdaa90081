// tarno::util::BlockingQueue: a hand-off queue that producers push into from
// any thread and a consumer pops from, waiting with a steady-clock time-out.
#ifndef KEST_CONFIG_CLIENT_BLOCKING_QUEUE_BLOCKING_QUEUE_H_
#define KEST_CONFIG_CLIENT_BLOCKING_QUEUE_BLOCKING_QUEUE_H_

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/status/status.h"
#include "base/time/steady_clock.h"

namespace tarno {
namespace util {

// "BlockingQueue Pop timed out: " and the time-out as abseil formats it.
std::string PopTimedOutMessage(absl::Duration timeout);

// Items of type T (a status-or type: the queue reports its own failures as
// items) come out in push order. The queue owns its items; those left in it
// are destroyed with it. Whoever may reach it from a callback that outlives
// the consumer holds it by weak reference.
template <typename T>
class BlockingQueue {
  static_assert(std::is_constructible_v<T, absl::Status>,
                "the queue's items must be able to carry a failure status");

 public:
  // `clock` is not owned and must outlive the queue.
  explicit BlockingQueue(SteadyClock* clock)
      : clock_(clock), closed_(std::make_shared<std::atomic<bool>>(false)) {}

  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Appends `item` and wakes one waiting Pop. Open or closed alike.
  void Push(T item) {
    absl::MutexLock lock(&mu_);
    items_.push_back(std::move(item));
    cv_.Signal();
  }

  // The front item, waiting up to `timeout` of steady time for one (not at
  // all for a time-out of zero or less; without limit for an infinite one).
  // Remaining items come out even after Close; then CANCELLED. When no item
  // came in time: DEADLINE_EXCEEDED with PopTimedOutMessage(timeout).
  T Pop(absl::Duration timeout) {
    absl::MutexLock lock(&mu_);
    if (timeout == absl::InfiniteDuration()) {
      while (!ReadyLocked()) cv_.Wait(&mu_);
    } else if (timeout > absl::ZeroDuration()) {
      const SteadyTimePoint deadline =
          AddToSteadyTime(clock_->SteadyNow(), timeout);
      while (clock_->SteadyNow() < deadline && !ReadyLocked()) {
        clock_->WaitWithSteadyDeadline(&cv_, &mu_, deadline);
      }
    }
    if (!items_.empty()) {
      T item = std::move(items_.front());
      items_.pop_front();
      return item;
    }
    if (closed_->load()) return T(absl::CancelledError());
    return T(::util::MakeStatus(absl::StatusCode::kDeadlineExceeded,
                        PopTimedOutMessage(timeout)));
  }

  // Sets the closed flag and wakes every waiting Pop. The flag is set under
  // the mutex so that a Pop testing it cannot miss the wake-up.
  void Close() {
    absl::MutexLock lock(&mu_);
    closed_->store(true);
    cv_.SignalAll();
  }

 private:
  bool ReadyLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return !items_.empty() || closed_->load();
  }

  SteadyClock* const clock_;
  const std::shared_ptr<std::atomic<bool>> closed_;
  absl::Mutex mu_;
  absl::CondVar cv_;
  std::deque<T> items_ ABSL_GUARDED_BY(mu_);
};

}  // namespace util
}  // namespace tarno

#endif  // KEST_CONFIG_CLIENT_BLOCKING_QUEUE_BLOCKING_QUEUE_H_
