// VantarelImpl: the configuration core. It keeps registrations and snapshots
// in its Storage, decides when to sync, and reaches everything else through
// the component interfaces it is given.
#ifndef KEST_CONFIG_CORE_VANTAREL_IMPL_H_
#define KEST_CONFIG_CORE_VANTAREL_IMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/status/source_location.h"
#include "config/core/clock.h"
#include "config/core/clock_timestamp.h"
#include "config/core/configuration_cache.h"
#include "config/core/debug_settings_public_client.h"
#include "config/core/device.h"
#include "config/core/event_logger.h"
#include "config/core/http_types.h"
#include "config/core/logger.h"
#include "config/core/mirrowax.h"
#include "config/core/proto/device_config_state.pb.h"
#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/internal_storage.pb.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/proto/vantarel_log.pb.h"
#include "config/core/scheduler.h"
#include "config/core/storage.h"
#include "config/core/telemetry/log_builder.h"
#include "config/core/vantarel_http_client.h"
#include "config/core/vantarel_internal.h"
#include "config/core/vantarel_status.h"
#include "config/core/vantarel_types.h"
#include "google/protobuf/message_lite.h"

namespace experiments {
namespace vantarel {

// A sync waiting because another one is in flight.
struct QueuedSync {
  // Of every request merged into it, in arrival order.
  std::vector<SyncCallback> callbacks;
  bool pending = false;
  // The package of the request that last raised `fetch_reason`; replaced
  // only together with it.
  std::string config_package;
  // The highest FetchReason requested so far; 0 when empty.
  int fetch_reason = 0;
};

// Log source name to the experiment tokens of the committed packages
// registered for it.
using ExperimentTokensCache =
    absl::flat_hash_map<std::string, std::set<std::string>>;
// Package name to a configuration package (committed or uncommitted).
using PackagesByName =
    absl::flat_hash_map<std::string, cpp_proto::ConfigurationPackage>;
// Storage key to the uncommitted package read for a sync request.
using UncommittedPackages =
    std::map<std::string, cpp_proto::UncommittedConfigurationPackage>;

// Lock: `mu_` is the core's only lock. Held exclusively it orders cache
// rebuilds, last-sync updates, queued-sync changes, response saving and the
// debug state; held shared it lets request building overlap other builds but
// never a response being saved. While holding it the core calls only
// Storage, Mirrowax::GetCookie, Device, Clock, Logger, EventLogger (token
// reads) and Scheduler::CancelTask, so none of them may call back into the
// core. `sync_in_flight_` is changed only by atomic exchange, never under
// `mu_`.
//
// The core owns no thread. Tasks it schedules and the HTTP completions it
// hands out refer to it by plain pointer: the owner stops the scheduler and
// shuts the HTTP client down before destroying it.
class VantarelImpl : public VantarelInternal {
 public:
  VantarelImpl(
      int client_type, std::unique_ptr<Clock> clock,
      std::unique_ptr<Device> device,
      std::unique_ptr<VantarelHTTPClient> http_client,
      std::unique_ptr<EventLogger> event_logger, std::shared_ptr<Logger> logger,
      std::unique_ptr<Storage> storage, std::unique_ptr<Mirrowax> mirrowax,
      std::shared_ptr<Scheduler> scheduler,
      std::unique_ptr<DebugSettingsPublicClient> debug_settings_public_client);
  ~VantarelImpl() override;

  VantarelImpl(const VantarelImpl&) = delete;
  VantarelImpl& operator=(const VantarelImpl&) = delete;

  VantarelStatus Initialize() override ABSL_LOCKS_EXCLUDED(mu_);
  TimePointMicros GetLastSync() override ABSL_LOCKS_EXCLUDED(mu_);
  void SyncNowIfStale(SyncCallback callback) override;
  void GetConfigurationSnapshot(const std::string& package,
                                const std::string& account,
                                ConfigurationCallback callback) override;
  void GetConfigurationSnapshot(const std::string& package,
                                const std::string& account,
                                const std::string& snapshot_token,
                                ConfigurationCallback callback) override;
  void GetCommittedConfiguration(const std::string& package,
                                 const std::string& account,
                                 ConfigurationCallback callback) override;
  void CommitConfiguration(const std::string& snapshot_token,
                           StatusCallback callback) override;
  void RegisterPackage(
      std::unique_ptr<cpp_proto::RegistrationInfo> registration,
      StatusCallback callback) override;
  void RegisterPackageSync(
      std::unique_ptr<cpp_proto::RegistrationInfo> registration,
      StatusCallback callback) override;
  void BulkRegister(
      std::unique_ptr<cpp_proto::RegistrationInfos> registrations,
      BulkRegisterCallback callback) override;
  void Unregister(std::string package, StatusCallback callback) override;
  void GetExperimentsForLogging(const std::string& log_source,
                                TokensCallback callback) override;
  TokensResult GetExperimentsForLogging(const std::string& log_source) override
      ABSL_LOCKS_EXCLUDED(mu_);
  void GetServerTriggerTokens(TokensCallback callback) override;
  TokensResult GetServerTriggerTokens() override ABSL_LOCKS_EXCLUDED(mu_);
  void EnableDebugMode(const std::string& account_id,
                       StatusCallback result_callback,
                       StatusCallback initial_sync_callback,
                       StatusCallback periodic_sync_callback) override;
  void DisableDebugMode(StatusCallback result_callback) override;
  void EnableDebugPeriodicSyncs(StatusCallback result_callback,
                                StatusCallback initial_sync_callback,
                                StatusCallback periodic_sync_callback) override;
  void DisableDebugPeriodicSyncs() override;
  void ForceSync(const SyncCallback& callback) override;
  void ForceSync(SyncCallback&& callback) override;
  std::string GetMirrowaxCookie() override;
  void GetSerializedConfigurationSnapshot(
      const std::string& package, const std::string& account,
      SerializedConfigurationCallback callback) override
      ABSL_LOCKS_EXCLUDED(mu_);
  void OnStorageReset() override;

 private:
  friend class VantarelImplPeer;  // Tests reach the private steps.

  using VantarelLogEvent =
      ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent;

  static constexpr char kQueuedSyncTask[] = "VantarelQueuedSync";
  static constexpr int kQueuedSyncDelaySeconds = 3;
  static constexpr char kRetryTask[] = "VantarelRetryAfter";
  // Debug periodic syncs: a forced sync every 15 s for two hours, and an
  // immediate one at most every 15 s.
  static constexpr char kDebugPeriodicSyncTask[] = "VantarelDebugPeriodicSync";
  static constexpr char kDebugPeriodicSyncStoppageTask[] =
      "VantarelDebugPeriodicSyncStoppage";
  static constexpr int kDebugPeriodicSyncPeriodSeconds = 15;
  static constexpr int kDebugPeriodicSyncLifetimeSeconds = 7200;
  static constexpr int kDebugImmediateSyncSpacingMillis = 15000;
  // The uploaded device state expires after 12 hours.
  static constexpr int kDeviceStateExpirySeconds = 43200;
  // Latest-configuration results kept for reuse: a few (package, account)
  // pairs at a time.
  static constexpr size_t kConfigurationCacheCapacity = 8;

  // What the sync decision answers.
  struct SyncDecision {
    bool should_sync = false;
    int fetch_reason = 0;
  };

  // What building a server request produces and the response handler uses.
  struct SyncRequestState {
    UncommittedPackages packages;
    std::vector<std::string> account_ids;
    skewbeam::ExperimentsAndConfigsRequest request;
    VantarelStatus status = kOk;
  };

  // What a sync's completion takes over from the sync that sent it.
  struct PendingSync {
    ClockTimestamp start;
    std::string cookie_sent;
    VantarelLogEvent event;
    std::vector<std::string> account_ids;
    std::vector<SyncCallback> callbacks;
    UncommittedPackages packages;
  };

  // Writes one line with the core's source file and the caller's line.
  void Log(int severity, const std::string& message,
           absl::SourceLocation location = absl::SourceLocation::current());

  // Stored-state readers, last-sync time and caches.
  // The stored bytes of `key`: FileReadError when unreadable, NoData when
  // absent or empty.
  VantarelStatus ReadRecord(const std::string& key, std::string* value);
  VantarelStatus ReadAndParse(const std::string& key,
                              google::protobuf::MessageLite* message);
  std::pair<VantarelStatus, std::unique_ptr<cpp_proto::RegistrationInfos>>
  GetAllRegistrationInfos();
  std::pair<VantarelStatus, std::unique_ptr<PackagesByName>>
  GetAllCommittedConfiguration();
  void RebuildCaches() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  std::pair<VantarelStatus, std::unique_ptr<std::set<std::string>>>
  CreateTriggerTokensCache(VantarelStatus committed_status,
                           const PackagesByName* packages);
  TimePointMicros GetLastSyncLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Drops the cached last-sync time when the storage was reset since it
  // was read or written.
  void ForgetWhatAResetErased() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  static int ElapsedMillis(const ClockTimestamp& timestamp);
  VantarelStatus ReadMirrowaxCookie(std::string* cookie);

  // Experiment tokens for logging.
  std::pair<VantarelStatus, std::unique_ptr<ExperimentTokensCache>>
  CreateExperimentTokensCache(VantarelStatus committed_status,
                              const PackagesByName* packages);

  // Sync decision and request.
  // The account ids of a sync, and their tokens when the HTTP client gives
  // them (empty otherwise).
  struct SyncAccounts {
    std::vector<std::string> ids;
    std::vector<std::string> tokens;
  };
  SyncAccounts GetSyncAccounts();
  // Posts the built request; its completion takes over the rest.
  void PostSyncRequest(const ClockTimestamp& start, int fetch_reason,
                       const std::vector<std::string>& tokens,
                       SyncRequestState state, VantarelLogEvent event,
                       std::vector<SyncCallback> callbacks)
      ABSL_LOCKS_EXCLUDED(mu_);
  void PerformSync(std::vector<SyncCallback> callbacks,
                   absl::string_view config_package, int fetch_reason)
      ABSL_LOCKS_EXCLUDED(mu_);
  SyncDecision ShouldSync(std::vector<std::string> account_ids,
                          int fetch_reason) ABSL_LOCKS_EXCLUDED(mu_);
  SyncRequestState BuildSyncRequest(absl::string_view config_package,
                                    const std::vector<std::string>& account_ids,
                                    int fetch_reason)
      ABSL_SHARED_LOCKS_REQUIRED(mu_);
  // Reads the stored snapshot under `key` into `state->packages` and appends
  // the request entry of `registration` for account slot `slot`.
  void AddApplicationRequest(const std::string& key,
                             const cpp_proto::RegistrationInfo& registration,
                             int slot, SyncRequestState* state)
      ABSL_SHARED_LOCKS_REQUIRED(mu_);
  bool RemoveOrphanedData(std::vector<std::string> account_ids)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Runs RemoveOrphanedData unless it succeeded within the last seven days.
  void RemoveOrphanedDataIfDue(const std::vector<std::string>& account_ids)
      ABSL_LOCKS_EXCLUDED(mu_);

  // Sync response handling.
  void OnSyncResponse(PendingSync pending, HTTPResponse response)
      ABSL_LOCKS_EXCLUDED(mu_);
  // The part of a status-200 response's handling that parses and applies
  // `body` and writes the cookie and the last-sync time. Sets `*unparsable`
  // when the body does not parse (the sync then fails with Error).
  VantarelStatus ApplyServerResponse(PendingSync& pending,
                                     const std::string& body,
                                     bool* unparsable) ABSL_LOCKS_EXCLUDED(mu_);
  // The three steps below take the params out of `*response`.
  VantarelStatus SaveSyncResponse(
      skewbeam::ExperimentsAndConfigsResponse* response,
      const std::string& cookie_sent,
      const std::vector<std::string>& account_ids,
      UncommittedPackages* packages) ABSL_LOCKS_EXCLUDED(mu_);
  std::map<std::string, std::string> ApplySyncResponse(
      skewbeam::ExperimentsAndConfigsResponse* response,
      const std::string& cookie_sent,
      const std::vector<std::string>& account_ids,
      UncommittedPackages* packages) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  static void ApplyParamPartitions(
      skewbeam::ApplicationResponse* response,
      cpp_proto::UncommittedConfigurationPackage* package);
  void SetLastSync(const ClockTimestamp& timestamp)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  static int ParseRetryAfter(HTTPResponse response);

  // Queued syncs, retries and forced syncs.
  void ScheduleQueuedSync(std::vector<SyncCallback> callbacks,
                          absl::string_view config_package, int fetch_reason)
      ABSL_LOCKS_EXCLUDED(mu_);
  void RunQueuedSync() ABSL_LOCKS_EXCLUDED(mu_);
  // Empties `queued_sync_` and returns what it held.
  QueuedSync TakeQueuedSyncLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // When a queued sync is pending: appends its callbacks to `callbacks`,
  // cancels its task and returns its package and fetch reason; otherwise
  // returns an empty package and 0.
  std::pair<std::string, int> TakeOverQueuedSync(
      std::vector<SyncCallback>* callbacks) ABSL_LOCKS_EXCLUDED(mu_);
  void ScheduleRetry(int seconds);
  // The body of the retry task: a sync with fetch reason RETRY_AFTER.
  void RunRetry() ABSL_LOCKS_EXCLUDED(mu_);
  void ForceSyncInternal(SyncCallback callback) ABSL_LOCKS_EXCLUDED(mu_);

  // Package registration.
  std::pair<VantarelStatus, int> UpdateRegistration(
      const cpp_proto::RegistrationInfo& registration)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  std::pair<VantarelStatus, cpp_proto::RegistrationInfo> ReadRegistrationInfo(
      const std::string& key) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Configuration snapshots and commit.
  std::pair<VantarelStatus, cpp_proto::ConfigurationPackage>
  GetUncommittedConfiguration(const std::string& package,
                              const std::string& account)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  std::pair<VantarelStatus, cpp_proto::ConfigurationPackage>
  BuildConfigurationPackage(const std::string& package,
                            const std::string& account,
                            const cpp_proto::RegistrationInfos& registrations);
  // The package built from a parsed stored record; counts the params
  // without a usable value into `*unknown_params` when it is not null.
  cpp_proto::ConfigurationPackage BuildFromStored(
      const std::string& package, const std::string& account,
      const cpp_proto::UncommittedConfigurationPackage& stored,
      int* unknown_params);
  // The registrations a latest-configuration read checks; logs a warning
  // when they cannot be read.
  std::pair<VantarelStatus, std::unique_ptr<cpp_proto::RegistrationInfos>>
  GetRegistrationsForUncommittedConfiguration();
  // GetUncommittedConfiguration as serialized bytes, reused from
  // `configuration_cache_` while the stored record is unchanged.
  std::pair<VantarelStatus, std::shared_ptr<const std::string>>
  GetSerializedUncommittedConfiguration(const std::string& package,
                                        const std::string& account)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The GET_CONFIG_SNAPSHOT event of a latest-configuration read.
  void LogSnapshotEvent(const std::string& package, const std::string& account,
                        const ClockTimestamp& start, VantarelStatus status)
      ABSL_LOCKS_EXCLUDED(mu_);
  cpp_proto::Flag ConvertParamToFlag(const skewbeam::Param& param);
  void LogUnknownParamValue();

  // Device configuration state export (debug mode).
  VantarelStatus UploadDeviceConfigState(absl::string_view account_id)
      ABSL_LOCKS_EXCLUDED(mu_);
  std::pair<VantarelStatus, std::unique_ptr<ExportedDeviceConfigState>>
  GetDeviceConfigState(absl::string_view account_id) ABSL_LOCKS_EXCLUDED(mu_);
  std::pair<VantarelStatus, std::string> EnableDebugSettingsBit();
  std::pair<VantarelStatus, std::unique_ptr<PackagesByName>>
  GetAllUncommittedConfiguration(
      absl::string_view account_id,
      const cpp_proto::RegistrationInfos& registrations)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Telemetry: wraps `event` into a log event and hands it to the event
  // logger.
  void LogVantarelEvent(const VantarelLogEvent& event,
                        VantarelLogEvent::VantarelEventType type);

  const int client_type_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<VantarelHTTPClient> http_client_;
  std::unique_ptr<EventLogger> event_logger_;
  std::shared_ptr<Logger> logger_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<Mirrowax> mirrowax_;
  // May be null: only the debug-mode operations need it.
  std::unique_ptr<DebugSettingsPublicClient> debug_settings_public_client_;
  std::shared_ptr<Scheduler> scheduler_;
  const LogBuilder log_builder_;

  absl::Mutex mu_;
  // The last successful sync; null until known.
  std::unique_ptr<ClockTimestamp> last_sync_ ABSL_GUARDED_BY(mu_);
  // Storage resets reported so far, and how many `last_sync_` has seen.
  std::atomic<uint64_t> storage_resets_{0};
  uint64_t storage_resets_seen_ ABSL_GUARDED_BY(mu_) = 0;
  QueuedSync queued_sync_ ABSL_GUARDED_BY(mu_);
  // Set while a server request is outstanding.
  std::atomic<bool> sync_in_flight_{false};
  const absl::Duration orphan_cleanup_interval_ = absl::Seconds(604800);
  std::unique_ptr<ClockTimestamp> last_orphan_cleanup_ ABSL_GUARDED_BY(mu_);
  bool debug_periodic_syncs_enabled_ ABSL_GUARDED_BY(mu_) = false;
  std::unique_ptr<ClockTimestamp> last_debug_enable_ ABSL_GUARDED_BY(mu_);
  // Both caches are absent until the first rebuild; their statuses read
  // NoData until then.
  std::unique_ptr<ExperimentTokensCache> experiment_tokens_cache_
      ABSL_GUARDED_BY(mu_);
  VantarelStatus experiment_tokens_cache_status_ ABSL_GUARDED_BY(mu_) = NoData;
  std::unique_ptr<std::set<std::string>> trigger_tokens_cache_
      ABSL_GUARDED_BY(mu_);
  VantarelStatus trigger_tokens_cache_status_ ABSL_GUARDED_BY(mu_) = NoData;
  ConfigurationCache configuration_cache_ ABSL_GUARDED_BY(mu_){
      kConfigurationCacheCapacity};
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_VANTAREL_IMPL_H_
