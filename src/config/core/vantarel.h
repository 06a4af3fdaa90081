// Vantarel: the public interface of the configuration core, which keeps
// package registrations and configuration snapshots and syncs them with the
// configuration service.
#ifndef KEST_CONFIG_CORE_VANTAREL_H_
#define KEST_CONFIG_CORE_VANTAREL_H_

#include <functional>
#include <memory>
#include <string>

#include "config/core/clock.h"
#include "config/core/vantarel_status.h"
#include "config/core/vantarel_types.h"

namespace experiments {
namespace vantarel {

namespace cpp_proto {
class RegistrationInfo;
class RegistrationInfos;
}  // namespace cpp_proto

// What GetSerializedConfigurationSnapshot answers: the status and the
// serialized ConfigurationPackage.
using SerializedConfigurationCallback = std::function<void(
    VantarelStatus, std::shared_ptr<const std::string> serialized)>;

// Any operation may be called from any thread at any time. A callback runs
// once, on whichever thread finishes the work (the caller's, the scheduler's
// or the HTTP completion's); callers must not assume that it has run when
// the operation returns. The order of the operations is part of the
// interface.
class Vantarel {
 public:
  virtual ~Vantarel() = default;

  // Rebuilds the token caches from storage. Optional: the operations that
  // need the caches also build them on demand.
  virtual VantarelStatus Initialize() = 0;

  // The time of the last successful sync; TimePointMicros::min() when there
  // was none or the stored time does not parse.
  virtual TimePointMicros GetLastSync() = 0;

  // Syncs when a sync is due (interval passed, or new accounts).
  virtual void SyncNowIfStale(SyncCallback callback) = 0;

  // The latest synced configuration of `package` for `account`.
  virtual void GetConfigurationSnapshot(const std::string& package,
                                        const std::string& account,
                                        ConfigurationCallback callback) = 0;
  // The same, reduced to a delta when `snapshot_token` names the committed
  // configuration.
  virtual void GetConfigurationSnapshot(const std::string& package,
                                        const std::string& account,
                                        const std::string& snapshot_token,
                                        ConfigurationCallback callback) = 0;
  virtual void GetCommittedConfiguration(const std::string& package,
                                         const std::string& account,
                                         ConfigurationCallback callback) = 0;
  virtual void CommitConfiguration(const std::string& snapshot_token,
                                   StatusCallback callback) = 0;

  virtual void RegisterPackage(
      std::unique_ptr<cpp_proto::RegistrationInfo> registration,
      StatusCallback callback) = 0;
  virtual void RegisterPackageSync(
      std::unique_ptr<cpp_proto::RegistrationInfo> registration,
      StatusCallback callback) = 0;
  virtual void BulkRegister(
      std::unique_ptr<cpp_proto::RegistrationInfos> registrations,
      BulkRegisterCallback callback) = 0;
  virtual void Unregister(std::string package, StatusCallback callback) = 0;

  // The experiment tokens of the committed packages registered for
  // `log_source`. The callback form calls the direct form.
  virtual void GetExperimentsForLogging(const std::string& log_source,
                                        TokensCallback callback) = 0;
  virtual TokensResult GetExperimentsForLogging(
      const std::string& log_source) = 0;

  // The server trigger tokens of all committed packages. The callback form
  // calls the direct form.
  virtual void GetServerTriggerTokens(TokensCallback callback) = 0;
  virtual TokensResult GetServerTriggerTokens() = 0;

  virtual void EnableDebugMode(const std::string& account_id,
                               StatusCallback result_callback,
                               StatusCallback initial_sync_callback,
                               StatusCallback periodic_sync_callback) = 0;
  virtual void DisableDebugMode(StatusCallback result_callback) = 0;
  virtual void EnableDebugPeriodicSyncs(
      StatusCallback result_callback, StatusCallback initial_sync_callback,
      StatusCallback periodic_sync_callback) = 0;
  virtual void DisableDebugPeriodicSyncs() = 0;

  // Syncs whatever the time since the last sync. The first form copies the
  // callback and calls the second.
  virtual void ForceSync(const SyncCallback& callback) = 0;
  virtual void ForceSync(SyncCallback&& callback) = 0;

  // The stored pseudonymous cookie; empty when unset or unreadable.
  virtual std::string GetMirrowaxCookie() = 0;

  // The first GetConfigurationSnapshot as the serialized package: the same
  // status, log lines and telemetry, with the package's bytes (null unless
  // kOk or when serialization failed). The bytes are shared and never
  // change.
  virtual void GetSerializedConfigurationSnapshot(
      const std::string& package, const std::string& account,
      SerializedConfigurationCallback callback) = 0;

  // Tells the core that its storage was emptied behind its back (the file
  // was replaced after a failure): what it keeps in memory of the stored
  // state, such as the last-sync time, is read from storage again. Takes no
  // lock and calls nothing, so a storage may call it while it is in use.
  virtual void OnStorageReset() = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_VANTAREL_H_
