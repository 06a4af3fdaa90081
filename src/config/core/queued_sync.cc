// VantarelImpl's syncs outside the plain stale check: the queued sync that
// collects every sync requested while one is in flight, the retry a server
// asks for, and the forced sync.
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/vantarel_impl.h"

namespace experiments {
namespace vantarel {

void VantarelImpl::ScheduleQueuedSync(std::vector<SyncCallback> callbacks,
                                      absl::string_view config_package,
                                      int fetch_reason) {
  {
    absl::MutexLock lock(&mu_);
    for (SyncCallback& callback : callbacks) {
      queued_sync_.callbacks.push_back(std::move(callback));
    }
    if (queued_sync_.fetch_reason < fetch_reason) {
      queued_sync_.fetch_reason = fetch_reason;
      queued_sync_.config_package = std::string(config_package);
      Log(Logger::kInfo, "ScheduleQueuedSync: Updated fetch reason.");
    }
    queued_sync_.pending = true;
  }
  // Re-arming moves the queued sync to 3 s after the latest queuing. A
  // refused task leaves the record pending for the next sync to take over.
  if (scheduler_->ScheduleTask(kQueuedSyncTask, kQueuedSyncDelaySeconds,
                               [this] { RunQueuedSync(); })) {
    Log(Logger::kInfo, "ScheduleQueuedSync: Scheduled sync.");
  } else {
    Log(Logger::kFatal,
        "ScheduleQueuedSync: Failed to schedule sync, please fix scheduler "
        "ASAP.");
  }
}

void VantarelImpl::RunQueuedSync() {
  QueuedSync queued;
  {
    absl::MutexLock lock(&mu_);
    queued = TakeQueuedSyncLocked();
  }
  // No callbacks: a sync merged the record after the task had started.
  if (queued.callbacks.empty()) return;
  Log(Logger::kInfo, "ScheduleQueuedSync: Running queued sync.");
  PerformSync(std::move(queued.callbacks), queued.config_package,
              queued.fetch_reason);
}

void VantarelImpl::ScheduleRetry(int seconds) {
  if (scheduler_->ScheduleTask(kRetryTask, seconds, [this] { RunRetry(); })) {
    Log(Logger::kInfo, absl::StrCat("ScheduleRetry: scheduled sync in ",
                                    seconds, " seconds."));
  } else {
    Log(Logger::kFatal,
        "ScheduleRetry: Failed to schedule sync, please fix scheduler ASAP.");
  }
}

void VantarelImpl::RunRetry() {
  std::vector<SyncCallback> callbacks;
  callbacks.push_back([this](SyncResult result) {
    Log(Logger::kInfo, absl::StrCat("ScheduleRetry: retry synced with status",
                                    VantarelStatusName(result.status)));
  });
  PerformSync(std::move(callbacks), "", skewbeam::FetchReason::RETRY_AFTER);
}

void VantarelImpl::ForceSync(SyncCallback&& callback) {
  bool debug_periodic_syncs_enabled;
  {
    absl::MutexLock lock(&mu_);
    debug_periodic_syncs_enabled = debug_periodic_syncs_enabled_;
  }
  if (debug_periodic_syncs_enabled) {
    Log(Logger::kError,
        "Cannot call ForceSync() when debug periodic syncs are already "
        "enabled");
    callback(SyncResult{Error, 0});
    return;
  }
  ForceSyncInternal(std::move(callback));
}

void VantarelImpl::ForceSyncInternal(SyncCallback callback) {
  std::vector<SyncCallback> callbacks;
  callbacks.push_back(std::move(callback));
  // The queued reason is dropped: FORCE_SYNC outranks every other.
  std::string config_package = TakeOverQueuedSync(&callbacks).first;
  PerformSync(std::move(callbacks), config_package,
              skewbeam::FetchReason::FORCE_SYNC);
}

QueuedSync VantarelImpl::TakeQueuedSyncLocked() {
  QueuedSync taken = std::move(queued_sync_);
  queued_sync_ = QueuedSync();
  return taken;
}

std::pair<std::string, int> VantarelImpl::TakeOverQueuedSync(
    std::vector<SyncCallback>* callbacks) {
  absl::MutexLock lock(&mu_);
  if (!queued_sync_.pending) return {std::string(), 0};
  QueuedSync queued = TakeQueuedSyncLocked();
  for (SyncCallback& callback : queued.callbacks) {
    callbacks->push_back(std::move(callback));
  }
  // A task that has already started finds the record empty and does
  // nothing, so no callback runs twice.
  scheduler_->CancelTask(kQueuedSyncTask);
  return {std::move(queued.config_package), queued.fetch_reason};
}

}  // namespace vantarel
}  // namespace experiments
