// Scheduler: named one-shot and periodic tasks that run on one worker thread.
#ifndef KEST_CONFIG_CORE_SCHEDULER_H_
#define KEST_CONFIG_CORE_SCHEDULER_H_

#include <functional>
#include <string>

namespace experiments {
namespace vantarel {

// Every task runs on the scheduler's one worker thread, never two at once,
// and outside the scheduler's own lock. Scheduling under the name of a
// pending task replaces it: the old task is destroyed without running.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Runs `task` once, `delay_seconds` from now. False when the task cannot
  // be scheduled (for example after the scheduler was stopped).
  virtual bool ScheduleTask(const std::string& name, int delay_seconds,
                            std::function<void()> task) = 0;

  // Runs `task` every `period_seconds`, the first time one period from now.
  // False when the task cannot be scheduled.
  virtual bool SchedulePeriodicTask(const std::string& name,
                                    int period_seconds,
                                    std::function<void()> task) = 0;

  // Removes the task called `name`, if there is one.
  virtual void CancelTask(const std::string& name) = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_SCHEDULER_H_
