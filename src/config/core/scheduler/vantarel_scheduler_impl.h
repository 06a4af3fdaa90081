// VantarelSchedulerImpl: runs a configuration core's initial and periodic
// syncs as named tasks on the shared task scheduler.
#ifndef KEST_CONFIG_CORE_SCHEDULER_VANTAREL_SCHEDULER_IMPL_H_
#define KEST_CONFIG_CORE_SCHEDULER_VANTAREL_SCHEDULER_IMPL_H_

#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/random/minimal_standard_generator.h"
#include "config/core/logger.h"
#include "config/core/scheduler.h"
#include "config/core/scheduler/initial_delay_distribution.h"
#include "config/core/scheduler/vantarel_scheduler.h"
#include "config/core/vantarel.h"

namespace experiments {
namespace vantarel {

// Has no thread of its own: its tasks run on the scheduler's worker thread.
// Each sync goes through the core's SyncNowIfStale, which decides whether a
// request is due. The tasks and the sync completions refer to this object by
// plain pointer: stop the scheduler (and let outstanding syncs finish)
// before destroying it.
class VantarelSchedulerImpl : public VantarelScheduler {
 public:
  static constexpr char kInitialTaskName[] = "VantarelInitial";
  static constexpr char kPeriodicTaskName[] = "VantarelPeriodic";
  static constexpr int kPeriodSeconds = 14400;

  // `seed` feeds the generator of the initial delays; give each instance a
  // fresh random one.
  VantarelSchedulerImpl(std::shared_ptr<Scheduler> scheduler,
                        std::shared_ptr<Vantarel> vantarel,
                        std::shared_ptr<Logger> logger, uint32_t seed);

  VantarelSchedulerImpl(const VantarelSchedulerImpl&) = delete;
  VantarelSchedulerImpl& operator=(const VantarelSchedulerImpl&) = delete;

  // Cancels both tasks and schedules the initial one after a new random
  // delay of 60 to 900 seconds. Starts may come from any thread: they are
  // serialized, and the last one wins.
  void StartSyncsWithSkewbeam(StatusCallback callback) override;
  TimePointMicros GetLastSync() override;

 private:
  // Schedules the periodic task, starts one sync, then tells `callback`
  // whether the periodic task was scheduled.
  void RunInitialTask(const StatusCallback& callback);
  void RunSync();
  // The completion of every sync started here: logs the outcome.
  void ProcessSyncResponse(SyncResult result);

  const std::shared_ptr<Scheduler> scheduler_;
  const std::shared_ptr<Vantarel> vantarel_;
  const std::shared_ptr<Logger> logger_;
  // Serializes starts; taken before the scheduler's own lock.
  absl::Mutex start_mutex_;
  // Its state carries over from one start to the next.
  kest::MinimalStandardGenerator random_ ABSL_GUARDED_BY(start_mutex_);
  // Stateless: every draw depends on the generator alone.
  InitialDelayDistribution initial_delay_;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_SCHEDULER_VANTAREL_SCHEDULER_IMPL_H_
