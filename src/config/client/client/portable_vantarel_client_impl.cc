// PortableVantarelClientImpl: registrations with bounded waits, the list of
// registrations kept for a storage reset, sync completions on the scheduler
// thread, and the teardown order.
#include "config/client/client/portable_vantarel_client_impl.h"

#include <chrono>
#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "base/status/status.h"
#include "config/client/client/guarded_token_provider.h"
#include "config/client/client/storage_debug_util.h"
#include "config/core/vantarel_status.h"

#ifndef KEST_CONFIG_CLIENT_BUILD_NUMBER
#define KEST_CONFIG_CLIENT_BUILD_NUMBER 0
#endif
#ifndef KEST_CONFIG_CLIENT_BASELINE_CL
#define KEST_CONFIG_CLIENT_BASELINE_CL 0
#endif

namespace portablevantarel {
namespace {

using ::experiments::vantarel::ConfigurationCallback;
using ::experiments::vantarel::kOk;
using ::experiments::vantarel::Logger;
using ::experiments::vantarel::NoData;
using ::experiments::vantarel::SyncResult;
using ::experiments::vantarel::VantarelStatus;
using ::experiments::vantarel::VantarelStatusName;
using ::experiments::vantarel::cpp_proto::ConfigurationPackage;
using ::experiments::vantarel::cpp_proto::RegistrationInfo;

constexpr absl::Duration kCoreAnswerTimeout = absl::Milliseconds(
    PortableVantarelClientImpl::kCoreAnswerTimeoutMilliseconds);

int64_t PositiveOrMinusOne(int64_t value) { return value > 0 ? value : -1; }

// What a core callback writes and a waiter reads. Shared with the callback,
// so that an answer after the waiter gave up still writes into live memory.
struct StatusCell {
  absl::Notification done;
  VantarelStatus status = kOk;
};

// What a core's configuration answer leaves for the waiting caller; `T` is
// the package or its serialized bytes.
template <typename T>
struct ConfigurationCell {
  absl::Notification done;
  VantarelStatus status = kOk;
  T package;
};

// The failure of a latest-configuration read that got `status` (not kOk).
absl::Status LatestConfigurationFailure(VantarelStatus status,
                                        const std::string& package) {
  return util::MakeStatus(
      status == NoData ? absl::StatusCode::kUnavailable
                       : absl::StatusCode::kInternal,
      absl::StrCat("Failed to get configuration for package ", package, ": ",
                   VantarelStatusName(status),
                   ". Returning empty configuration."));
}

absl::Status LatestConfigurationTimeout(const std::string& package) {
  return util::MakeStatus(
      absl::StatusCode::kDeadlineExceeded,
      absl::StrCat("Get configuration callback timed out for package: ",
                   package));
}

// Asks the core through `ask(package, callback)` and waits for its answer of
// type `T`, turning a failure or a timeout into the client's status.
template <typename T, typename Ask>
absl::StatusOr<T> AwaitLatestConfiguration(std::string_view package_view,
                                           Ask ask) {
  const std::string package(package_view);
  auto cell = std::make_shared<ConfigurationCell<T>>();
  ask(package, [cell](VantarelStatus status, T answer) {
    cell->package = std::move(answer);
    cell->status = status;
    cell->done.Notify();
  });
  if (!cell->done.WaitForNotificationWithTimeout(kCoreAnswerTimeout)) {
    return LatestConfigurationTimeout(package);
  }
  if (cell->status != kOk) {
    return LatestConfigurationFailure(cell->status, package);
  }
  return std::move(cell->package);
}

}  // namespace

int64_t LibraryBuildNumber() {
  return PositiveOrMinusOne(KEST_CONFIG_CLIENT_BUILD_NUMBER);
}

int64_t LibraryBaselineCl() {
  return PositiveOrMinusOne(KEST_CONFIG_CLIENT_BASELINE_CL);
}

struct PortableVantarelClientImpl::ResetTarget {
  absl::Mutex mu;
  PortableVantarelClientImpl* client ABSL_GUARDED_BY(mu) = nullptr;
};

// Each finished sync with a completion adds one call here before it
// schedules the drain task. The drain calls everything queued, so a drain
// task that replaces a pending one under the same name loses no completion.
struct PortableVantarelClientImpl::PendingCompletions {
  void Add(std::function<void()> call) ABSL_LOCKS_EXCLUDED(mu) {
    absl::MutexLock lock(&mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::function<void()>> TakeAll() ABSL_LOCKS_EXCLUDED(mu) {
    absl::MutexLock lock(&mu);
    return std::exchange(calls, {});
  }

  absl::Mutex mu;
  std::vector<std::function<void()>> calls ABSL_GUARDED_BY(mu);
};

PortableVantarelClientImpl::PortableVantarelClientImpl(
    PortableHTTPClient* http_client, std::shared_ptr<Logger> logger,
    std::shared_ptr<experiments::vantarel::Vantarel> vantarel,
    std::unique_ptr<experiments::vantarel::VantarelScheduler>
        vantarel_scheduler,
    std::shared_ptr<components::PortableScheduler> scheduler,
    std::string storage_path, std::shared_ptr<ShutdownGate> upload_gate)
    : http_client_(http_client),
      logger_(std::move(logger)),
      vantarel_(std::move(vantarel)),
      vantarel_scheduler_(std::move(vantarel_scheduler)),
      scheduler_(std::move(scheduler)),
      storage_path_(std::move(storage_path)),
      clock_(&absl::Clock::GetRealClock()),
      reset_target_(std::make_shared<ResetTarget>()),
      completions_(std::make_shared<PendingCompletions>()),
      token_gate_(std::make_shared<ShutdownGate>()),
      upload_gate_(std::move(upload_gate)) {
  absl::MutexLock lock(&reset_target_->mu);
  reset_target_->client = this;
}

PortableVantarelClientImpl::~PortableVantarelClientImpl() {
  {
    // Waits for a reset callback that is running; none starts afterwards.
    absl::MutexLock lock(&reset_target_->mu);
    reset_target_->client = nullptr;
  }
  // The scheduler's running task may be waiting for a token or an upload;
  // answering them lets it end, so that Stop returns.
  token_gate_->Close();
  if (upload_gate_ != nullptr) upload_gate_->Close();
  scheduler_->Stop();
  http_client_->Shutdown();
  // The members go in reverse order; the core, and with it the HTTP
  // component and the storage, goes when its last owner lets go.
}

std::function<void()> PortableVantarelClientImpl::StorageResetCallback() {
  return [target = reset_target_] {
    absl::MutexLock lock(&target->mu);
    if (target->client != nullptr) target->client->OnStorageFileReset();
  };
}

void PortableVantarelClientImpl::LogAt(int severity, std::string_view message,
                                       absl::SourceLocation location) {
  logger_->Log(severity, std::string(message), location);
}

absl::Status PortableVantarelClientImpl::RegisterPackage(
    std::string_view package, std::optional<std::string> params,
    std::optional<std::string> skewbeam_info) {
  RegistrationInfo info;
  info.set_config_package(std::string(package));
  info.set_version(LibraryBuildNumber());
  if (params.has_value()) info.set_params(*std::move(params));
  info.set_baseline_cl(LibraryBaselineCl());
  if (skewbeam_info.has_value()) info.set_skewbeam_info(*std::move(skewbeam_info));

  absl::MutexLock lock(&mutex_);
  absl::Status status = RegisterPackageInternal(info);
  if (status.ok()) {
    registered_packages_.emplace_back(std::string(package), std::move(info));
  }
  return status;
}

absl::Status PortableVantarelClientImpl::RegisterPackageInternal(
    const RegistrationInfo& info) {
  const std::string& package = info.config_package();
  LogAt(Logger::kInfo,
        absl::StrFormat("Registering configuration package %s with version %d",
                        package, info.version()));
  const absl::Time start = clock_->TimeNow();

  auto cell = std::make_shared<StatusCell>();
  vantarel_->RegisterPackage(std::make_unique<RegistrationInfo>(info),
                             [cell](VantarelStatus status) {
                               cell->status = status;
                               cell->done.Notify();
                             });
  if (!cell->done.WaitForNotificationWithTimeout(kCoreAnswerTimeout)) {
    return util::MakeStatus(
        absl::StatusCode::kDeadlineExceeded,
        absl::StrCat("Package registration callback timed out for "
                     "configuration package: ",
                     package));
  }
  if (cell->status != kOk) {
    return util::MakeStatus(
        absl::StatusCode::kInternal,
        absl::StrCat("Failed to register configuration package ", package,
                     ": ", VantarelStatusName(cell->status)));
  }
  const int64_t elapsed_ms =
      absl::ToInt64Milliseconds(clock_->TimeNow() - start);
  LogAt(Logger::kInfo,
        absl::StrCat("Successfully registered configuration package: ", package,
                     " (", elapsed_ms, " ms); ", "starting periodic syncs"));
  StartPeriodicSyncs();
  return absl::OkStatus();
}

void PortableVantarelClientImpl::StartPeriodicSyncs() {
  LogAt(Logger::kInfo, "Starting periodic syncs");
  vantarel_scheduler_->StartSyncsWithSkewbeam(
      [logger = logger_](VantarelStatus status) {
        if (status == kOk) return;
        logger->Log(Logger::kWarning,
                    absl::StrCat("Failed to schedule recurring syncs with "
                                 "skewbeam after registerting accounts: ",
                                 VantarelStatusName(status)),
                    absl::SourceLocation::current());
      });
}

void PortableVantarelClientImpl::RegisterAccounts(
    MapView<AccessTokenProvider> providers) {
  // Each provider answers through the token gate, so a provider that never
  // answers cannot keep the teardown waiting.
  std::vector<std::pair<std::string, AccessTokenProvider>> guarded;
  guarded.reserve(providers.size());
  for (const auto& [account, provider] : providers) {
    guarded.emplace_back(std::string(account),
                         GuardTokenProvider(token_gate_, provider));
  }
  http_client_->UpdateAccountTokenProviders(
      MapView<AccessTokenProvider>(guarded));
  StartPeriodicSyncs();
}

void PortableVantarelClientImpl::RegisterAccounts(
    MapView<std::string> access_tokens) {
  http_client_->OnUpdatedAccountTokens(access_tokens);
  StartPeriodicSyncs();
}

void PortableVantarelClientImpl::OnStorageFileReset() {
  // At once, not in the task: a sync decided before the task runs must not
  // rely on a last-sync time the reset erased.
  vantarel_->OnStorageReset();
  scheduler_->ScheduleTask(kStorageFileResetTaskName, 0,
                           [this] { ReRegisterPackages(); });
}

void PortableVantarelClientImpl::ReRegisterPackages() {
  absl::MutexLock lock(&mutex_);
  LogAt(Logger::kInfo, "Re-registering packages after storage file reset");
  for (const auto& [package, info] : registered_packages_) {
    absl::Status status = RegisterPackageInternal(info);
    if (!status.ok()) {
      LogAt(Logger::kWarning,
            absl::StrCat("Failure re-registering package: ", status.message()));
    }
  }
  LogAt(Logger::kInfo, "Done re-registering packages after storage file reset");
}

void PortableVantarelClientImpl::SyncNowIfStaleWithCallback(
    std::optional<SyncCompletion> completion) {
  LogAt(Logger::kInfo, "Syncing now if stale");
  // The callback holds the parts it needs by shared pointer, not the
  // client: the core may finish a sync on a network thread while the client
  // is being torn down.
  auto owned_completion =
      std::make_shared<std::optional<SyncCompletion>>(std::move(completion));
  vantarel_->SyncNowIfStale(
      [logger = logger_, scheduler = scheduler_, completions = completions_,
       owned_completion](SyncResult result) {
        if (result.status != kOk) {
          logger->Log(Logger::kWarning,
                      absl::StrCat("Failed to sync now with skewbeam: ",
                                   VantarelStatusName(result.status)),
                      absl::SourceLocation::current());
        }
        if (!owned_completion->has_value()) return;
        const bool success = result.status == kOk;
        completions->Add([completion = std::move(**owned_completion),
                          success] { completion(success); });
        // A refusal (the scheduler is stopped) leaves the call queued; it is
        // dropped with the client.
        scheduler->ScheduleTask(kSyncNowCallbackTaskName, 0, [completions] {
          // Touches no client state: a completion may free the client.
          for (std::function<void()>& call : completions->TakeAll()) call();
        });
      });
}

void PortableVantarelClientImpl::SyncNowIfStale() {
  SyncNowIfStaleWithCallback(std::nullopt);
}

int64_t PortableVantarelClientImpl::GetLastSyncTime() {
  const experiments::vantarel::TimePointMicros last = vantarel_->GetLastSync();
  if (last == experiments::vantarel::TimePointMicros::min()) return 0;
  // Integer division truncates toward zero.
  return last.time_since_epoch().count() / 1000000;
}

absl::StatusOr<std::unique_ptr<ConfigurationPackage>>
PortableVantarelClientImpl::GetLatestConfiguration(std::string_view account,
                                                   std::string_view package) {
  absl::StatusOr<ConfigurationPackage> result =
      AwaitLatestConfiguration<ConfigurationPackage>(
          package, [&](const std::string& name, auto callback) {
            vantarel_->GetConfigurationSnapshot(name, std::string(account),
                                                std::move(callback));
          });
  if (!result.ok()) return result.status();
  return std::make_unique<ConfigurationPackage>(*std::move(result));
}

absl::StatusOr<std::shared_ptr<const std::string>>
PortableVantarelClientImpl::GetLatestConfigurationBytes(
    std::string_view account, std::string_view package) {
  return AwaitLatestConfiguration<std::shared_ptr<const std::string>>(
      package, [&](const std::string& name, auto callback) {
        vantarel_->GetSerializedConfigurationSnapshot(
            name, std::string(account), std::move(callback));
      });
}

bool PortableVantarelClientImpl::EnableDebugPeriodicSyncs() {
  auto cell = std::make_shared<StatusCell>();
  vantarel_->EnableDebugPeriodicSyncs(
      [](VantarelStatus) {},
      [cell](VantarelStatus status) {
        cell->status = status;
        cell->done.Notify();
      },
      [](VantarelStatus) {});
  cell->done.WaitForNotification();
  return cell->status == kOk;
}

void PortableVantarelClientImpl::DisableDebugPeriodicSyncs() {
  vantarel_->DisableDebugPeriodicSyncs();
}

bool PortableVantarelClientImpl::CorruptDatabaseFileForTesting() {
  LogAt(Logger::kInfo,
        absl::StrCat("Attempting to corrupt database file: ", storage_path_));
  absl::Status status = CorruptDatabaseFile(storage_path_);
  if (!status.ok()) {
    LogAt(Logger::kInfo, absl::StrCat("Failure corrupting database file: ",
                                      status.message()));
    return false;
  }
  return true;
}

void PortableVantarelClientImpl::Log(int severity, std::string_view message) {
  LogAt(severity, message);
}

}  // namespace portablevantarel
