// SchedulerImpl: the task map, the worker's planning pass and the stop.
// Every pass collects the due functions under the lock and runs them after
// releasing it; user functions are also destroyed only outside the lock.
#include "config/client/scheduler/scheduler_impl.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/status/status.h"

namespace portablevantarel {
namespace components {
namespace {

struct ScheduledTask {
  // False when the task was added or replaced since the worker's last pass.
  bool seen_by_worker = false;
  absl::Time next_run;
  // The period; infinite for a one-shot task.
  absl::Duration interval = absl::InfiniteDuration();
  std::function<void()> task;
};

using TaskMap = absl::flat_hash_map<std::string, ScheduledTask>;
using Batch = std::vector<std::function<void()>>;

}  // namespace

struct SchedulerImpl::State {
  explicit State(absl::Clock* clock) : clock_(clock) {}

  // Whether the worker must plan again: stopped, or some task is new.
  bool ShouldWake() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (stopped_) return true;
    return std::any_of(tasks_.begin(), tasks_.end(), [](const auto& entry) {
      return !entry.second.seen_by_worker;
    });
  }

  // One planning pass at `now`: appends the due functions to `batch` (a
  // one-shot task leaves the map, a periodic one advances one period from
  // its previous due time) and returns when the next task is due.
  absl::Time CollectDue(absl::Time now, Batch* batch)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    absl::Time deadline = absl::InfiniteFuture();
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto current = it++;
      ScheduledTask& entry = current->second;
      entry.seen_by_worker = true;
      if (entry.next_run > now) {
        deadline = std::min(deadline, entry.next_run);
      } else if (entry.interval == absl::InfiniteDuration()) {
        batch->push_back(std::exchange(entry.task, nullptr));
        tasks_.erase(current);
      } else {
        batch->push_back(entry.task);
        entry.next_run += entry.interval;
        deadline = std::min(deadline, entry.next_run);
      }
    }
    return deadline;
  }

  absl::Mutex mutex_;
  TaskMap tasks_ ABSL_GUARDED_BY(mutex_);
  // Set once, never cleared.
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  // Stopped by a task: what the batch's other functions refer to may be
  // gone with the scheduler's owner.
  bool stopped_by_task_ ABSL_GUARDED_BY(mutex_) = false;
  absl::Clock* const clock_;
};

absl::StatusOr<std::unique_ptr<SchedulerImpl>> SchedulerImpl::Create(
    absl::Clock* clock) {
  std::unique_ptr<SchedulerImpl> scheduler(new SchedulerImpl(clock));
  try {
    scheduler->worker_ = std::thread(&SchedulerImpl::WorkerLoop,
                                     scheduler->state_);
  } catch (const std::system_error& e) {
    return ::util::MakeStatus(
        absl::StatusCode::kResourceExhausted,
        absl::StrCat("SchedulerImpl: cannot start the worker thread: ",
                     e.what()));
  }
  return scheduler;
}

SchedulerImpl::SchedulerImpl(absl::Clock* clock)
    : state_(std::make_shared<State>(clock)) {}

SchedulerImpl::~SchedulerImpl() {
  Stop();
  // Joins also after a Stop from a task, which could not join. A task that
  // drops the last reference destroys the scheduler on the worker itself:
  // the worker then ends on its own, holding the shared state.
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }
}

bool SchedulerImpl::ScheduleTask(const std::string& name, int delay_seconds,
                                 std::function<void()> task) {
  return Insert(name, delay_seconds, /*periodic=*/false, std::move(task));
}

bool SchedulerImpl::SchedulePeriodicTask(const std::string& name,
                                         int period_seconds,
                                         std::function<void()> task) {
  if (period_seconds < 1) return false;
  return Insert(name, period_seconds, /*periodic=*/true, std::move(task));
}

bool SchedulerImpl::Insert(const std::string& name, int seconds,
                           bool periodic, std::function<void()> task) {
  std::function<void()> replaced;  // destroyed after the lock is released
  absl::MutexLock lock(&state_->mutex_);
  if (state_->stopped_) return false;
  const absl::Time now = state_->clock_->TimeNow();
  ScheduledTask& entry = state_->tasks_[name];
  // Unseen wakes the worker, which plans again at once.
  entry.seen_by_worker = false;
  entry.next_run = now + absl::Seconds(seconds);
  entry.interval =
      periodic ? absl::Seconds(seconds) : absl::InfiniteDuration();
  replaced = std::exchange(entry.task, std::move(task));
  return true;
}

void SchedulerImpl::CancelTask(const std::string& name) {
  std::function<void()> cancelled;  // destroyed after the lock is released
  absl::MutexLock lock(&state_->mutex_);
  auto it = state_->tasks_.find(name);
  if (it == state_->tasks_.end()) return;
  // The worker is not woken: at its old deadline it finds nothing due.
  cancelled = std::move(it->second.task);
  state_->tasks_.erase(it);
}

void SchedulerImpl::Stop() {
  TaskMap released;  // destroyed last, outside the lock
  bool was_stopped;
  {
    absl::MutexLock lock(&state_->mutex_);
    was_stopped = state_->stopped_;
    state_->stopped_ = true;
    if (worker_.get_id() == std::this_thread::get_id()) {
      state_->stopped_by_task_ = true;
    }
    released.swap(state_->tasks_);
  }
  // From a task, the worker ends by itself once that task returns.
  if (!was_stopped && worker_.joinable() &&
      worker_.get_id() != std::this_thread::get_id()) {
    worker_.join();
  }
}

void SchedulerImpl::WorkerLoop(std::shared_ptr<State> state) {
  absl::Time deadline = absl::InfiniteFuture();
  for (;;) {
    Batch batch;  // destroyed at the end of the pass, outside the lock
    {
      absl::MutexLock lock(&state->mutex_);
      // Once stopped the clock is left alone: it need not outlive a worker
      // that ends after its scheduler was destroyed.
      if (!state->stopped_) {
        state->clock_->AwaitWithDeadline(
            &state->mutex_, absl::Condition(state.get(), &State::ShouldWake),
            deadline);
      }
      if (state->stopped_) return;
      deadline = state->CollectDue(state->clock_->TimeNow(), &batch);
    }
    for (const std::function<void()>& task : batch) {
      task();
      // A task that stopped the scheduler may have destroyed its owner: the
      // rest of the batch is dropped. A Stop from another thread waits for
      // the whole batch instead.
      absl::MutexLock lock(&state->mutex_);
      if (state->stopped_by_task_) break;
    }
  }
}

}  // namespace components
}  // namespace portablevantarel
