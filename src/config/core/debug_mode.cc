// VantarelImpl's debug mode: the upload of the device state followed by two
// hours of forced syncs every 15 seconds, and those debug periodic syncs
// switched on and off alone.
#include <memory>
#include <utility>

#include "config/core/vantarel_impl.h"

namespace experiments {
namespace vantarel {
namespace {

// Hands a sync's status on to a status callback.
SyncCallback StatusOf(StatusCallback callback) {
  return [callback = std::move(callback)](SyncResult result) {
    callback(result.status);
  };
}

}  // namespace

void VantarelImpl::EnableDebugMode(const std::string& account_id,
                                   StatusCallback result_callback,
                                   StatusCallback initial_sync_callback,
                                   StatusCallback periodic_sync_callback) {
  Log(Logger::kInfo, "Running EnableDebugMode");
  if (debug_settings_public_client_ == nullptr) {
    Log(Logger::kInfo, "debug_settings_public_client_ is nullptr");
    result_callback(DebugSettingsApiError);
    return;
  }
  const VantarelStatus uploaded = UploadDeviceConfigState(account_id);
  if (uploaded != kOk) {
    result_callback(uploaded);
    return;
  }
  EnableDebugPeriodicSyncs(std::move(result_callback),
                           std::move(initial_sync_callback),
                           std::move(periodic_sync_callback));
}

void VantarelImpl::DisableDebugMode(StatusCallback result_callback) {
  Log(Logger::kInfo, "Running DisableDebugMode");
  if (debug_settings_public_client_ == nullptr) {
    Log(Logger::kInfo, "debug_settings_public_client_ is nullptr");
    result_callback(DebugSettingsApiError);
    return;
  }
  // The uploaded state expires by itself; the service is not told.
  DisableDebugPeriodicSyncs();
  result_callback(kOk);
}

void VantarelImpl::EnableDebugPeriodicSyncs(
    StatusCallback result_callback, StatusCallback initial_sync_callback,
    StatusCallback periodic_sync_callback) {
  scheduler_->CancelTask(kDebugPeriodicSyncTask);
  scheduler_->CancelTask(kDebugPeriodicSyncStoppageTask);

  bool too_recent = false;
  {
    absl::MutexLock lock(&mu_);
    // Inclusive: exactly the minimum spacing is still too recent, and so is
    // a negative time after the clock went back.
    too_recent =
        last_debug_enable_ != nullptr &&
        ElapsedMillis(*last_debug_enable_) <= kDebugImmediateSyncSpacingMillis;
    if (!too_recent) {
      last_debug_enable_ =
          std::make_unique<ClockTimestamp>(ClockTimestamp::Now(clock_.get()));
    }
  }
  if (too_recent) {
    Log(Logger::kWarning,
        "Will not call immediately sync; already enabled too recently");
    initial_sync_callback(DebugSettingsApiError);
  } else {
    ForceSyncInternal(StatusOf(std::move(initial_sync_callback)));
  }

  const bool periodic_scheduled = scheduler_->SchedulePeriodicTask(
      kDebugPeriodicSyncTask, kDebugPeriodicSyncPeriodSeconds,
      [this, periodic_sync_callback = std::move(periodic_sync_callback)] {
        ForceSyncInternal(StatusOf(periodic_sync_callback));
      });
  const bool stoppage_scheduled =
      scheduler_->ScheduleTask(kDebugPeriodicSyncStoppageTask,
                               kDebugPeriodicSyncLifetimeSeconds, [this] {
                                 scheduler_->CancelTask(kDebugPeriodicSyncTask);
                                 absl::MutexLock lock(&mu_);
                                 debug_periodic_syncs_enabled_ = false;
                               });
  // A task that was scheduled stays so even when the other was refused.
  if (!periodic_scheduled || !stoppage_scheduled) {
    result_callback(Error);
    return;
  }
  {
    absl::MutexLock lock(&mu_);
    debug_periodic_syncs_enabled_ = true;
  }
  result_callback(kOk);
}

void VantarelImpl::DisableDebugPeriodicSyncs() {
  Log(Logger::kInfo, "Running DisableDebugPeriodicSyncs");
  absl::MutexLock lock(&mu_);
  if (!debug_periodic_syncs_enabled_) return;
  scheduler_->CancelTask(kDebugPeriodicSyncTask);
  scheduler_->CancelTask(kDebugPeriodicSyncStoppageTask);
  debug_periodic_syncs_enabled_ = false;
}

}  // namespace vantarel
}  // namespace experiments
