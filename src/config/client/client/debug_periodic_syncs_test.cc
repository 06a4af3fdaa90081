// Debug periodic syncs through the assembled client against the
// configuration service stand-in on loopback HTTPS: the forced syncs that the
// service receives while they are on, counted on a simulated clock that
// times both the scheduler and the core. The clock moves only while the core
// has no sync in flight, so no sync is ever queued behind another.
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/flags/reflection.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/time/simulated_clock.h"
#include "config/client/client/create_client_internal.h"
#include "config/client/device/device_impl.h"
#include "config/client/event_logger/logger_impl.h"
#include "config/client/http/http_client_impl.h"
#include "config/client/http/portable_http_client.h"
#include "config/client/scheduler/scheduler_impl.h"
#include "config/client/storage/dp_value_protector.h"
#include "config/core/event_logger.h"
#include "config/core/http_types.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/proto/experiments.pb.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/data_protection_key.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tools/services/config_service.h"
#include "tools/services/dev_certificates.h"
#include "tools/services/https_listener.h"

namespace portablevantarel {
namespace {

using ::experiments::skewbeam::FetchReason;

constexpr char kPackage[] = "com.example.game";
constexpr char kFlags[] =
    "package com.example.game\n"
    "experiment_token exp-token-1\n"
    "partition 1 partition-1-v1\n"
    "int max_players 8\n";
// Logged when a sync finds another still in flight and waits 3 s.
constexpr char kQueued[] = "ScheduleQueuedSync: Scheduled sync.";

// What the service and the client reported, shared with their threads.
struct Observed {
  absl::Mutex mu;
  int forced_syncs ABSL_GUARDED_BY(mu) = 0;
  int other_syncs ABSL_GUARDED_BY(mu) = 0;
  // Requests handed to the HTTP client, and completions that have returned.
  int posted ABSL_GUARDED_BY(mu) = 0;
  int completed ABSL_GUARDED_BY(mu) = 0;
  int queued_lines ABSL_GUARDED_BY(mu) = 0;
};

// The real HTTP client, counting requests and the completions that returned.
// The core frees itself for the next sync inside the completion (after its
// telemetry event), so once every posted request has completed the service
// has counted each of them and a sync started now is not queued.
class CountingHttpClient : public PortableHTTPClient {
 public:
  CountingHttpClient(std::unique_ptr<PortableHTTPClient> inner,
                     std::shared_ptr<Observed> observed)
      : inner_(std::move(inner)), observed_(std::move(observed)) {}

  void Post(experiments::vantarel::HTTPRequest request,
            Completion completion) override {
    {
      absl::MutexLock lock(&observed_->mu);
      ++observed_->posted;
    }
    inner_->Post(std::move(request),
                 [observed = observed_, completion = std::move(completion)](
                     experiments::vantarel::HTTPResponse response) {
                   completion(std::move(response));
                   absl::MutexLock lock(&observed->mu);
                   ++observed->completed;
                 });
  }
  std::vector<std::string> RefreshAccessTokens() override {
    return inner_->RefreshAccessTokens();
  }
  experiments::vantarel::AccountTokens GetAccountTokens() override {
    return inner_->GetAccountTokens();
  }
  void UpdateAccountTokenProviders(
      MapView<AccessTokenProvider> providers) override {
    inner_->UpdateAccountTokenProviders(providers);
  }
  void OnUpdatedAccountTokens(MapView<std::string> tokens) override {
    inner_->OnUpdatedAccountTokens(tokens);
  }
  void Shutdown() override { inner_->Shutdown(); }

 private:
  const std::unique_ptr<PortableHTTPClient> inner_;
  const std::shared_ptr<Observed> observed_;
};

// The core's telemetry goes nowhere here.
class DiscardingEventLogger : public experiments::vantarel::EventLogger {
 public:
  void LogEvent(std::unique_ptr<wireless_halvern_kest_kestlog::LogEvent>)
      override {}
};

class DebugPeriodicSyncsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    absl::StatusOr<kest::services::DevCertificates> certificates =
        kest::services::EnsureDevCertificates(folder_.Child("certs"));
    ASSERT_TRUE(certificates.ok()) << certificates.status();
    kest::wininet::SetAdditionalCaFileForTesting(certificates->ca_path);
    kest::win32::testing::SetDataProtectionKeyFolderForTesting(
        folder_.Child("keys"));
    std::ofstream(folder_.Child("flags.txt")) << kFlags;
    service_ = std::make_unique<kest::services::ConfigService>(
        folder_.Child("flags.txt"), [](const std::string&) {});
    listener_ = std::make_unique<kest::services::HttpsListener>(*certificates);
    listener_->server().Post(
        kest::services::kConfigPath,
        [this](const httplib::Request& request, httplib::Response& response) {
          experiments::skewbeam::ExperimentsAndConfigsRequest decoded;
          if (decoded.ParseFromString(request.body)) {
            absl::MutexLock lock(&observed_->mu);
            if (decoded.fetch_reason() == FetchReason::FORCE_SYNC) {
              ++observed_->forced_syncs;
            } else {
              ++observed_->other_syncs;
            }
          }
          service_->Handle(request, response);
        });
    ASSERT_TRUE(listener_->Start(0).ok());
    SetFlag("config_service_host",
            absl::StrCat("localhost:", listener_->port()));
    Assemble();
    ASSERT_TRUE(
        client_->RegisterPackage(kPackage, std::nullopt, std::nullopt).ok());
  }

  void TearDown() override {
    client_.reset();
    scheduler_.reset();
    if (listener_ != nullptr) listener_->Stop();
    kest::wininet::SetAdditionalCaFileForTesting("");
    kest::win32::testing::SetDataProtectionKeyFolderForTesting("");
  }

  static void SetFlag(const char* name, const std::string& value) {
    absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
    ASSERT_NE(flag, nullptr) << name;
    std::string error;
    ASSERT_TRUE(flag->ParseFrom(value, &error)) << error;
  }

  // The factory's second stage with the real network and storage, the
  // scheduler and the core both on `clock_`.
  void Assemble() {
    std::shared_ptr<Observed> observed = observed_;
    wireless_halvern_kest_kestlog::PortableVantarelLibraryClientInfo info;
    auto device = std::make_unique<components::DeviceImpl>(info);
    auto logger = std::make_shared<components::LoggerImpl>(
        [observed](int, absl::string_view message, absl::SourceLocation) {
          if (message != kQueued) return;
          absl::MutexLock lock(&observed->mu);
          ++observed->queued_lines;
        });
    absl::StatusOr<std::unique_ptr<components::SchedulerImpl>> scheduler =
        components::SchedulerImpl::Create(&clock_);
    ASSERT_TRUE(scheduler.ok());
    scheduler_ = *std::move(scheduler);
    auto http = std::make_unique<CountingHttpClient>(
        std::make_unique<components::HTTPClientImpl>(logger.get(),
                                                     [](NetworkEvent) {}),
        observed);
    absl::StatusOr<std::unique_ptr<PortableVantarelClient>> client =
        internal::CreateClientInternal(
            /*client_type=*/4300, /*storage_version=*/1,
            folder_.Child("config.db"), std::move(device), logger, scheduler_,
            std::move(http), std::make_unique<DiscardingEventLogger>(),
            /*upload_gate=*/nullptr,
            std::make_unique<windows::DpValueProtector>(), nullptr, &clock_);
    ASSERT_TRUE(client.ok()) << client.status();
    client_ = *std::move(client);
  }

  // Returns once every task due now has run. The first probe may share its
  // pass with them, in any order; the second, scheduled once the first ran,
  // comes in a later pass.
  void RunDueTasks() {
    for (int probe = 0; probe < 2; ++probe) {
      absl::Notification ran;
      ASSERT_TRUE(
          scheduler_->ScheduleTask("probe", 0, [&ran] { ran.Notify(); }));
      ran.WaitForNotification();
    }
  }

  // Returns once every request posted so far has been answered and its
  // completion has returned: the service has counted it and the core has no
  // sync in flight.
  void AwaitIdle() {
    absl::MutexLock lock(&observed_->mu);
    Observed* observed = observed_.get();
    auto idle = [observed]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(observed->mu) {
      return observed->completed == observed->posted;
    };
    EXPECT_TRUE(observed_->mu.AwaitWithTimeout(absl::Condition(&idle),
                                               absl::Seconds(30)));
  }

  // With the core idle, moves both clocks on by `d`, runs what came due and
  // waits for the syncs it started. A due task starts its sync before it
  // returns, so that sync is among those awaited.
  void Advance(absl::Duration d) {
    AwaitIdle();
    clock_.AdvanceTime(d);
    RunDueTasks();
    AwaitIdle();
  }

  int QueuedLines() {
    absl::MutexLock lock(&observed_->mu);
    return observed_->queued_lines;
  }
  int ForcedSyncs() {
    absl::MutexLock lock(&observed_->mu);
    return observed_->forced_syncs;
  }
  int OtherSyncs() {
    absl::MutexLock lock(&observed_->mu);
    return observed_->other_syncs;
  }

  kest::win32::testing::TempFolder folder_;
  tarno::util::SimulatedClock clock_{absl::Now()};
  const std::shared_ptr<Observed> observed_ = std::make_shared<Observed>();
  std::unique_ptr<kest::services::ConfigService> service_;
  std::unique_ptr<kest::services::HttpsListener> listener_;
  std::shared_ptr<components::SchedulerImpl> scheduler_;
  std::unique_ptr<PortableVantarelClient> client_;
};

TEST_F(DebugPeriodicSyncsClientTest, ForcedSyncEvery15SecondsUntilDisabled) {
  AwaitIdle();
  // The registration's own sync waits as a queued sync, which the immediate
  // sync takes over; no later sync may be queued.
  const int queued = QueuedLines();
  // True once the immediate sync has been answered.
  ASSERT_TRUE(client_->EnableDebugPeriodicSyncs());
  EXPECT_EQ(ForcedSyncs(), 1);
  AwaitIdle();
  // Again at once: too recent for another immediate sync.
  EXPECT_FALSE(client_->EnableDebugPeriodicSyncs());
  EXPECT_EQ(ForcedSyncs(), 1);

  Advance(absl::Seconds(14));
  EXPECT_EQ(ForcedSyncs(), 1);
  Advance(absl::Seconds(1));
  EXPECT_EQ(ForcedSyncs(), 2);
  Advance(absl::Seconds(15));
  EXPECT_EQ(ForcedSyncs(), 3);

  client_->DisableDebugPeriodicSyncs();
  Advance(absl::Seconds(15));
  EXPECT_EQ(ForcedSyncs(), 3);
  // 45 s after the first: another immediate sync.
  ASSERT_TRUE(client_->EnableDebugPeriodicSyncs());
  AwaitIdle();
  EXPECT_EQ(ForcedSyncs(), 4);
  client_->DisableDebugPeriodicSyncs();

  EXPECT_EQ(QueuedLines(), queued);
  // The regular syncs start no earlier than 60 s after registration.
  EXPECT_EQ(OtherSyncs(), 0);
}

}  // namespace
}  // namespace portablevantarel
