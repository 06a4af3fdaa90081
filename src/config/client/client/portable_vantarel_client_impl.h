// PortableVantarelClientImpl: turns the host's requests into calls on the
// configuration core and its periodic-sync component, waits a bounded time
// for the core's answers and moves sync completions to the scheduler thread.
#ifndef KEST_CONFIG_CLIENT_CLIENT_PORTABLE_VANTAREL_CLIENT_IMPL_H_
#define KEST_CONFIG_CLIENT_CLIENT_PORTABLE_VANTAREL_CLIENT_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "base/status/source_location.h"
#include "base/time/clock.h"
#include "config/client/client/portable_vantarel_client.h"
#include "config/client/client/shutdown_gate.h"
#include "config/client/http/portable_http_client.h"
#include "config/client/scheduler/portable_scheduler.h"
#include "config/core/logger.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/scheduler/vantarel_scheduler.h"
#include "config/core/vantarel.h"

namespace portablevantarel {

// The build numbers that every registration carries: the library's build
// and its baseline, both -1 when the build set none.
int64_t LibraryBuildNumber();
int64_t LibraryBaselineCl();

class PortableVantarelClientImpl : public PortableVantarelClient {
 public:
  static constexpr char kStorageFileResetTaskName[] = "StorageFileReset";
  static constexpr char kSyncNowCallbackTaskName[] = "SyncNowCallback";
  // How long registrations and configuration reads wait for the core.
  static constexpr int kCoreAnswerTimeoutMilliseconds = 250;

  // `http_client` is not owned: the core owns it. `upload_gate` (null
  // allowed) is closed at the start of destruction, cancelling the event
  // logger's uploads in flight.
  PortableVantarelClientImpl(
      PortableHTTPClient* http_client,
      std::shared_ptr<experiments::vantarel::Logger> logger,
      std::shared_ptr<experiments::vantarel::Vantarel> vantarel,
      std::unique_ptr<experiments::vantarel::VantarelScheduler>
          vantarel_scheduler,
      std::shared_ptr<components::PortableScheduler> scheduler,
      std::string storage_path,
      std::shared_ptr<ShutdownGate> upload_gate = nullptr);

  // In order: detaches the storage-reset callback; answers pending token
  // requests and cancels uploads, so that the scheduler's running task can
  // end; stops the scheduler; shuts the HTTP component down; then releases
  // the members in reverse order. Pending completions are dropped uncalled.
  ~PortableVantarelClientImpl() override;

  PortableVantarelClientImpl(const PortableVantarelClientImpl&) = delete;
  PortableVantarelClientImpl& operator=(const PortableVantarelClientImpl&) =
      delete;

  absl::Status RegisterPackage(std::string_view package,
                               std::optional<std::string> params,
                               std::optional<std::string> skewbeam_info)
      override ABSL_LOCKS_EXCLUDED(mutex_);
  void RegisterAccounts(MapView<AccessTokenProvider> providers) override;
  void RegisterAccounts(MapView<std::string> access_tokens) override;
  void OnStorageFileReset() override;
  void SyncNowIfStaleWithCallback(
      std::optional<SyncCompletion> completion) override;
  void SyncNowIfStale() override;
  int64_t GetLastSyncTime() override;
  absl::StatusOr<
      std::unique_ptr<experiments::vantarel::cpp_proto::ConfigurationPackage>>
  GetLatestConfiguration(std::string_view account,
                         std::string_view package) override;
  absl::StatusOr<std::shared_ptr<const std::string>>
  GetLatestConfigurationBytes(std::string_view account,
                              std::string_view package) override;
  bool EnableDebugPeriodicSyncs() override;
  void DisableDebugPeriodicSyncs() override;
  bool CorruptDatabaseFileForTesting() override;
  void Log(int severity, std::string_view message) override;

  // The callable to install as the storage's reset callback: it calls
  // OnStorageFileReset until this client's destruction begins, and nothing
  // after. Safe to call from any thread at any time.
  std::function<void()> StorageResetCallback();

 private:
  // Which client a storage reset reaches; cleared under its own lock.
  struct ResetTarget;
  // The completions of finished syncs, waiting for the scheduler thread.
  struct PendingCompletions;

  absl::Status RegisterPackageInternal(
      const experiments::vantarel::cpp_proto::RegistrationInfo& info)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void StartPeriodicSyncs();
  void ReRegisterPackages() ABSL_LOCKS_EXCLUDED(mutex_);
  void LogAt(int severity, std::string_view message,
             absl::SourceLocation location = absl::SourceLocation::current());

  PortableHTTPClient* const http_client_;
  const std::shared_ptr<experiments::vantarel::Logger> logger_;
  const std::shared_ptr<experiments::vantarel::Vantarel> vantarel_;
  const std::unique_ptr<experiments::vantarel::VantarelScheduler>
      vantarel_scheduler_;
  const std::shared_ptr<components::PortableScheduler> scheduler_;
  const std::string storage_path_;
  // One entry per successful RegisterPackage, in call order.
  std::vector<
      std::pair<std::string, experiments::vantarel::cpp_proto::RegistrationInfo>>
      registered_packages_ ABSL_GUARDED_BY(mutex_);
  // Serialises registration and re-registration; held across the core call
  // and its wait.
  absl::Mutex mutex_;
  absl::Clock* const clock_;
  const std::shared_ptr<ResetTarget> reset_target_;
  const std::shared_ptr<PendingCompletions> completions_;
  // Closed at the start of destruction: answers token requests still
  // waiting for a provider.
  const std::shared_ptr<ShutdownGate> token_gate_;
  const std::shared_ptr<ShutdownGate> upload_gate_;
};

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_CLIENT_PORTABLE_VANTAREL_CLIENT_IMPL_H_
