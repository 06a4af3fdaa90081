// PortableVantarelClient: the configuration client behind the host's client
// handle, and the factory that assembles one with all its components.
#ifndef KEST_CONFIG_CLIENT_CLIENT_PORTABLE_VANTAREL_CLIENT_H_
#define KEST_CONFIG_CLIENT_CLIENT_PORTABLE_VANTAREL_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/client/event_logger/logger_impl.h"
#include "config/client/http/map_view.h"
#include "config/client/http/network_event.h"
#include "config/client/http/portable_http_client.h"
#include "config/client/storage/storage_value_protector.h"
#include "config/core/mirrowax.h"
#include "config/core/proto/vantarel.pb.h"
#include "eventlog/proto/clientanalytics.pb.h"

namespace portablevantarel {

// Every operation may be called from any thread, also at the same time. The
// order of the operations is part of the interface.
class PortableVantarelClient {
 public:
  using LogCallable = components::LoggerImpl::LogCallable;
  using NetworkEventCallable = std::function<void(NetworkEvent)>;
  using SyncCompletion = std::function<void(bool success)>;

  // Builds the components, the configuration core, its periodic-sync
  // component and the client. `client_type` goes to the core unchanged;
  // `client_info` is reported in every server request; the database at
  // `storage_path` is cleared when it was written with another
  // `storage_version`. `log_callable` receives every log line,
  // `network_event_callable` every completed configuration request. Without
  // a `mirrowax` cookie store, the cookie is kept in the database. Fails
  // when the event logger cannot be created or the database cannot be
  // opened or reset; nothing of the attempt (threads included) survives.
  static absl::StatusOr<std::unique_ptr<PortableVantarelClient>> Create(
      int32_t client_type,
      const wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo&
          client_info,
      int storage_version, std::string_view storage_path,
      LogCallable log_callable, NetworkEventCallable network_event_callable,
      std::unique_ptr<StorageValueProtector> protector,
      std::unique_ptr<experiments::vantarel::Mirrowax> mirrowax);

  // Stops all work of the client and returns in bounded time; no callback
  // of the client runs once it has returned.
  virtual ~PortableVantarelClient() = default;

  // Registers `package` with the library's build numbers and starts the
  // periodic syncs. DEADLINE_EXCEEDED when the core gives no answer within
  // 250 ms, INTERNAL when it refuses.
  virtual absl::Status RegisterPackage(
      std::string_view package, std::optional<std::string> params,
      std::optional<std::string> skewbeam_info) = 0;
  // Replaces the accounts by the viewed ones (account id to token provider,
  // or to a fixed access token) and restarts the periodic syncs. The view
  // is read during the call only.
  virtual void RegisterAccounts(MapView<AccessTokenProvider> providers) = 0;
  virtual void RegisterAccounts(MapView<std::string> access_tokens) = 0;
  // Tells the core at once, then re-registers every package on the
  // scheduler thread; the storage calls it after it replaced the database
  // file.
  virtual void OnStorageFileReset() = 0;
  // Syncs when a sync is due. `completion`, when given, runs later on the
  // scheduler thread with true exactly when the sync succeeded, unless the
  // client is destroyed first.
  virtual void SyncNowIfStaleWithCallback(
      std::optional<SyncCompletion> completion) = 0;
  virtual void SyncNowIfStale() = 0;
  // Seconds since the Unix epoch of the last successful sync; 0 for none.
  virtual int64_t GetLastSyncTime() = 0;
  // The latest synced configuration of `package` for `account` (empty
  // allowed). UNAVAILABLE when nothing is stored, DEADLINE_EXCEEDED after
  // 250 ms without an answer, INTERNAL for any other core status.
  virtual absl::StatusOr<
      std::unique_ptr<experiments::vantarel::cpp_proto::ConfigurationPackage>>
  GetLatestConfiguration(std::string_view account, std::string_view package) = 0;
  // The same as the serialized package: the same statuses and messages. The
  // bytes are shared and never change; null when the package could not be
  // serialized.
  virtual absl::StatusOr<std::shared_ptr<const std::string>>
  GetLatestConfigurationBytes(std::string_view account,
                              std::string_view package) = 0;
  // Starts debug syncs and waits for the immediate sync: true when it
  // succeeded.
  virtual bool EnableDebugPeriodicSyncs() = 0;
  virtual void DisableDebugPeriodicSyncs() = 0;
  // Overwrites the database file with text that is not a database; true
  // when the file was written. A debugging aid.
  virtual bool CorruptDatabaseFileForTesting() = 0;
  // One line into the client's log (severity 0 INFO, 1 WARNING, 2 ERROR).
  virtual void Log(int severity, std::string_view message) = 0;
};

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_CLIENT_PORTABLE_VANTAREL_CLIENT_H_
