// FakeScheduler: a Scheduler for tests that runs its tasks only when the test
// moves its virtual time forward or runs a task by name.
#ifndef KEST_CONFIG_CORE_TESTING_FAKE_SCHEDULER_H_
#define KEST_CONFIG_CORE_TESTING_FAKE_SCHEDULER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "config/core/scheduler.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Thread-safe. Tasks run on the thread that calls AdvanceSeconds or RunTask,
// outside the scheduler's lock, so a task may schedule and cancel tasks.
// Virtual time starts at 0 and counts whole seconds.
class FakeScheduler : public Scheduler {
 public:
  bool ScheduleTask(const std::string& name, int delay_seconds,
                    std::function<void()> task) override;
  bool SchedulePeriodicTask(const std::string& name, int period_seconds,
                            std::function<void()> task) override;
  void CancelTask(const std::string& name) override;

  // Schedule* of `name` fails from now on (the task is not stored).
  void RefuseTask(const std::string& name);
  // Every Schedule* fails from now on, as after a stop.
  void RefuseAll(bool refuse);
  // Drops every pending task and refuses later ones.
  void Stop();

  bool HasTask(const std::string& name);
  // The delay or period of the pending task `name`; -1 when there is none.
  int DelayOf(const std::string& name);
  // Seconds until the pending task `name` runs next; -1 when there is none.
  int64_t SecondsUntil(const std::string& name);
  bool IsPeriodic(const std::string& name);
  std::vector<std::string> TaskNames();
  // How many Schedule* calls named `name` (refused ones included).
  int schedule_calls(const std::string& name);
  int64_t now_seconds();

  // Moves virtual time forward by `seconds`, running every task that comes
  // due on the way in order of due time (ties in scheduling order); a
  // periodic task comes due again one period after each run.
  void AdvanceSeconds(int64_t seconds);
  // Runs the pending task `name` now, whatever its due time (a one-shot task
  // is removed first, a periodic one keeps its schedule). False when there
  // is none.
  bool RunTask(const std::string& name);

 private:
  struct Entry {
    std::function<void()> task;
    int delay_seconds = 0;
    bool periodic = false;
    int64_t due = 0;
    uint64_t sequence = 0;
  };

  bool Add(const std::string& name, int delay_seconds, bool periodic,
           std::function<void()> task);
  // Takes the function of `name` for one run, updating the entry; empty
  // when there is no such task.
  std::function<void()> TakeForRun(const std::string& name)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  absl::Mutex mu_;
  std::map<std::string, Entry> tasks_ ABSL_GUARDED_BY(mu_);
  std::set<std::string> refused_ ABSL_GUARDED_BY(mu_);
  std::map<std::string, int> schedule_calls_ ABSL_GUARDED_BY(mu_);
  bool refuse_all_ ABSL_GUARDED_BY(mu_) = false;
  int64_t now_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t next_sequence_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TESTING_FAKE_SCHEDULER_H_
