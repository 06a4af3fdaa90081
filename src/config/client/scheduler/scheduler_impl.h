// SchedulerImpl: runs the named one-shot and periodic tasks of one
// configuration client on one worker thread, timed by an absl::Clock.
#ifndef KEST_CONFIG_CLIENT_SCHEDULER_SCHEDULER_IMPL_H_
#define KEST_CONFIG_CLIENT_SCHEDULER_SCHEDULER_IMPL_H_

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "absl/status/statusor.h"
#include "base/time/clock.h"
#include "config/client/scheduler/portable_scheduler.h"

namespace portablevantarel {
namespace components {

// Thread-safe. Tasks run one after another on the worker thread, with no
// lock of the scheduler held, so a task may schedule, replace or cancel
// tasks (its own name included) and may even stop or destroy the scheduler.
// Functions that are replaced, cancelled, refused or released by Stop are
// destroyed outside the scheduler's lock too.
class SchedulerImpl : public PortableScheduler {
 public:
  // Starts the worker thread. `clock` is not owned and must outlive the
  // worker; the real clock by default. Fails when the thread cannot start.
  static absl::StatusOr<std::unique_ptr<SchedulerImpl>> Create(
      absl::Clock* clock = &absl::Clock::GetRealClock());

  SchedulerImpl(const SchedulerImpl&) = delete;
  SchedulerImpl& operator=(const SchedulerImpl&) = delete;

  // Stops, then waits for the worker (or, on the worker itself, lets it
  // end on its own after the running task).
  ~SchedulerImpl() override;

  // Runs `task` once, due `delay_seconds` from now (at once when not
  // positive). Replaces a pending task of the same name. False, dropping
  // the task, once stopped.
  bool ScheduleTask(const std::string& name, int delay_seconds,
                    std::function<void()> task) override;

  // Runs `task` every `period_seconds`, first one period from now; a task
  // that fell behind catches up run after run. False, dropping the task,
  // once stopped or for a period below one second (which would run it
  // without pause).
  bool SchedulePeriodicTask(const std::string& name, int period_seconds,
                            std::function<void()> task) override;

  // Removes the pending task `name`, if any; never waits for a run that has
  // begun.
  void CancelTask(const std::string& name) override;

  void Stop() override;

 private:
  // The map, the stop flag and the clock: shared with the worker thread, so
  // that the worker can finish its pass even when a task destroys this
  // object.
  struct State;

  explicit SchedulerImpl(absl::Clock* clock);

  bool Insert(const std::string& name, int seconds, bool periodic,
              std::function<void()> task);
  static void WorkerLoop(std::shared_ptr<State> state);

  const std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace components
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_SCHEDULER_SCHEDULER_IMPL_H_
