// FakeScheduler: the manually driven Scheduler of the test kit.
#include "config/core/testing/fake_scheduler.h"

#include <algorithm>
#include <utility>

namespace experiments {
namespace vantarel {
namespace testing {

// Keeps tasks in a map by name and runs them on virtual time that moves only in AdvanceSeconds.
// Both Schedule methods go through Add, which gives a task its due time and sequence number.
// AdvanceSeconds and RunTask fetch the function through TakeForRun under the lock and call it
// after unlocking.
bool FakeScheduler::ScheduleTask(const std::string& name, int delay_seconds,
                                 std::function<void()> task) {
  return Add(name, delay_seconds, /*periodic=*/false, std::move(task));
}

bool FakeScheduler::SchedulePeriodicTask(const std::string& name,
                                         int period_seconds,
                                         std::function<void()> task) {
  return Add(name, period_seconds, /*periodic=*/true, std::move(task));
}

bool FakeScheduler::Add(const std::string& name, int delay_seconds,
                        bool periodic, std::function<void()> task) {
  std::function<void()> replaced;  // Destroyed outside the lock.
  absl::MutexLock lock(&mu_);
  ++schedule_calls_[name];
  if (refuse_all_ || refused_.count(name) > 0) return false;
  // A name that is already pending is overwritten: its due time restarts from now_, and its new
  // sequence number puts it behind tasks already due in the same second.
  Entry& entry = tasks_[name];
  replaced = std::move(entry.task);
  entry.task = std::move(task);
  entry.delay_seconds = delay_seconds;
  entry.periodic = periodic;
  entry.due = now_ + delay_seconds;
  entry.sequence = next_sequence_++;
  return true;
}

void FakeScheduler::CancelTask(const std::string& name) {
  // Declared before the lock, so it is destroyed after the unlock. Destroying a function destroys
  // its captures, and a destructor that called back into this scheduler would otherwise deadlock
  // on mu_.
  std::function<void()> cancelled;
  absl::MutexLock lock(&mu_);
  auto it = tasks_.find(name);
  if (it == tasks_.end()) return;
  cancelled = std::move(it->second.task);
  tasks_.erase(it);
}

void FakeScheduler::RefuseTask(const std::string& name) {
  absl::MutexLock lock(&mu_);
  refused_.insert(name);
}

void FakeScheduler::RefuseAll(bool refuse) {
  absl::MutexLock lock(&mu_);
  refuse_all_ = refuse;
}

void FakeScheduler::Stop() {
  // Outlives the lock for the same reason as the local in CancelTask.
  std::map<std::string, Entry> dropped;
  absl::MutexLock lock(&mu_);
  refuse_all_ = true;
  dropped.swap(tasks_);
}

bool FakeScheduler::HasTask(const std::string& name) {
  absl::MutexLock lock(&mu_);
  return tasks_.count(name) > 0;
}

int FakeScheduler::DelayOf(const std::string& name) {
  absl::MutexLock lock(&mu_);
  auto it = tasks_.find(name);
  return it == tasks_.end() ? -1 : it->second.delay_seconds;
}

int64_t FakeScheduler::SecondsUntil(const std::string& name) {
  absl::MutexLock lock(&mu_);
  auto it = tasks_.find(name);
  return it == tasks_.end() ? -1 : it->second.due - now_;
}

bool FakeScheduler::IsPeriodic(const std::string& name) {
  absl::MutexLock lock(&mu_);
  auto it = tasks_.find(name);
  return it != tasks_.end() && it->second.periodic;
}

std::vector<std::string> FakeScheduler::TaskNames() {
  absl::MutexLock lock(&mu_);
  std::vector<std::string> names;
  for (const auto& [name, entry] : tasks_) names.push_back(name);
  return names;
}

int FakeScheduler::schedule_calls(const std::string& name) {
  absl::MutexLock lock(&mu_);
  auto it = schedule_calls_.find(name);
  return it == schedule_calls_.end() ? 0 : it->second;
}

int64_t FakeScheduler::now_seconds() {
  absl::MutexLock lock(&mu_);
  return now_;
}

std::function<void()> FakeScheduler::TakeForRun(const std::string& name) {
  auto it = tasks_.find(name);
  if (it == tasks_.end()) return nullptr;
  Entry& entry = it->second;
  if (!entry.periodic) {
    std::function<void()> task = std::move(entry.task);
    // AdvanceSeconds passes the map's own key as the name, so the name must not be read after this
    // erase.
    tasks_.erase(it);
    return task;
  }
  // A period below one second would come due forever within one advance.
  entry.due = now_ + std::max(entry.delay_seconds, 1);
  return entry.task;  // A copy: the task may cancel or replace itself.
}

void FakeScheduler::AdvanceSeconds(int64_t seconds) {
  int64_t target;
  {
    absl::MutexLock lock(&mu_);
    // Fixed before any task runs, so tasks scheduled along the way run in this call only if they
    // are due by then.
    target = now_ + seconds;
  }
  // Each round searches afresh, since the last task may have added or cancelled others. Example:
  // from 0, advance by 10 with a periodic task of period 4 and then a one-shot of delay 8. The
  // periodic one runs at 4 and at 8, where its lower sequence number puts it before the one-shot;
  // its next due time, 12, is past the target, so time ends at 10.
  while (true) {
    std::function<void()> task;
    {
      absl::MutexLock lock(&mu_);
      auto next = tasks_.end();
      for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->second.due > target) continue;
        if (next == tasks_.end() || it->second.due < next->second.due ||
            (it->second.due == next->second.due &&
             it->second.sequence < next->second.sequence)) {
          next = it;
        }
      }
      if (next == tasks_.end()) {
        now_ = target;
        return;
      }
      // A negative delay gives a due time in the past; the max keeps time from moving back to it.
      now_ = std::max(now_, next->second.due);
      task = TakeForRun(next->first);
    }
    task();
  }
}

bool FakeScheduler::RunTask(const std::string& name) {
  std::function<void()> task;
  {
    absl::MutexLock lock(&mu_);
    task = TakeForRun(name);
  }
  if (!task) return false;
  task();
  return true;
}

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments
