// VantarelSchedulerImpl: the initial task, the periodic task and the logging
// of their syncs' outcomes.
#include "config/core/scheduler/vantarel_scheduler_impl.h"

#include <utility>

#include "base/status/source_location.h"

namespace experiments {
namespace vantarel {
namespace {

// The file name that this component's log lines carry.
constexpr char kLogFile[] = "experiments/vantarel/cpp/vantarel_scheduler_impl.cc";

}  // namespace

VantarelSchedulerImpl::VantarelSchedulerImpl(
    std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Vantarel> vantarel,
    std::shared_ptr<Logger> logger, uint32_t seed)
    : scheduler_(std::move(scheduler)),
      vantarel_(std::move(vantarel)),
      logger_(std::move(logger)),
      random_(seed) {}

void VantarelSchedulerImpl::StartSyncsWithSkewbeam(StatusCallback callback) {
  bool scheduled;
  {
    absl::MutexLock lock(&start_mutex_);
    scheduler_->CancelTask(kInitialTaskName);
    scheduler_->CancelTask(kPeriodicTaskName);
    const int delay_seconds = initial_delay_(random_);
    scheduled = scheduler_->ScheduleTask(
        kInitialTaskName, delay_seconds,
        [this, callback]() { RunInitialTask(callback); });
  }
  // A refused task was dropped: report at once, outside the lock.
  if (!scheduled) callback(Error);
}

TimePointMicros VantarelSchedulerImpl::GetLastSync() {
  return vantarel_->GetLastSync();
}

void VantarelSchedulerImpl::RunInitialTask(const StatusCallback& callback) {
  const bool periodic_scheduled = scheduler_->SchedulePeriodicTask(
      kPeriodicTaskName, kPeriodSeconds, [this]() { RunSync(); });
  RunSync();
  // Says only whether the periodic syncs are on, not how the sync ends.
  callback(periodic_scheduled ? kOk : Error);
}

void VantarelSchedulerImpl::RunSync() {
  vantarel_->SyncNowIfStale(
      [this](SyncResult result) { ProcessSyncResponse(result); });
}

void VantarelSchedulerImpl::ProcessSyncResponse(SyncResult result) {
  // Only a plain failure is an error here; the other codes mean that the
  // sync ran, whatever it found.
  if (result.status == Error) {
    logger_->Log(Logger::kError,
                 "ProcessSyncResponse: error in response from Skewbeam",
                 absl::SourceLocation(__LINE__, kLogFile));
  } else {
    logger_->Log(Logger::kInfo, "VantarelScheduler: successfully synced",
                 absl::SourceLocation(__LINE__, kLogFile));
  }
}

}  // namespace vantarel
}  // namespace experiments
