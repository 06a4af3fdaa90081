// Debug periodic syncs through the assembled client against the
// configuration service stand-in on loopback HTTPS: the forced syncs that the
// service receives while they are on, counted on a simulated clock that
// times both the scheduler and the core.
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
#include "config/client/scheduler/scheduler_impl.h"
#include "config/client/storage/dp_value_protector.h"
#include "config/core/event_logger.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/vantarel_log.pb.h"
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
using ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent;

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
  int sync_events ABSL_GUARDED_BY(mu) = 0;
  int queued_lines ABSL_GUARDED_BY(mu) = 0;
  bool enable_returned ABSL_GUARDED_BY(mu) = false;
};

// The core's telemetry sink here: counts the events of finished syncs. The
// core logs that event as the last step of handling an answer, just before
// it lets the next sync go out.
class SyncEventCounter : public experiments::vantarel::EventLogger {
 public:
  explicit SyncEventCounter(std::shared_ptr<Observed> observed)
      : observed_(std::move(observed)) {}

  void LogEvent(
      std::unique_ptr<wireless_halvern_kest_kestlog::LogEvent> event) override {
    if (event->event_code() != VantarelLogEvent::SYNC) return;
    absl::MutexLock lock(&observed_->mu);
    ++observed_->sync_events;
  }

 private:
  const std::shared_ptr<Observed> observed_;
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
    auto http = std::make_unique<components::HTTPClientImpl>(
        logger.get(), [](NetworkEvent) {});
    absl::StatusOr<std::unique_ptr<PortableVantarelClient>> client =
        internal::CreateClientInternal(
            /*client_type=*/4300, /*storage_version=*/1,
            folder_.Child("config.db"), std::move(device), logger, scheduler_,
            std::move(http), std::make_unique<SyncEventCounter>(observed),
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

  // Waits until the service has received `count` forced syncs and the core
  // has finished with every answer (0: with those sent so far).
  void AwaitForcedSyncs(int count) {
    absl::MutexLock lock(&observed_->mu);
    Observed* observed = observed_.get();
    auto finished = [observed,
                     count]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(observed->mu) {
      return observed->forced_syncs >= count &&
             observed->sync_events ==
                 observed->forced_syncs + observed->other_syncs;
    };
    EXPECT_TRUE(observed_->mu.AwaitWithTimeout(absl::Condition(&finished),
                                               absl::Seconds(30)))
        << count;
  }

  // Moves both clocks on by `d` and runs what came due. A periodic run that
  // found the last answer still being handled waits 3 s as a queued sync:
  // once that answer is done the time moves on until the sync has gone out.
  void Advance(absl::Duration d) {
    int queued = QueuedLines();
    clock_.AdvanceTime(d);
    RunDueTasks();
    while (QueuedLines() > queued) {
      queued = QueuedLines();
      AwaitForcedSyncs(0);
      clock_.AdvanceTime(absl::Seconds(3));
      RunDueTasks();
    }
  }

  // The client's EnableDebugPeriodicSyncs, whose immediate sync may have to
  // wait 3 s as a queued sync when the last one is still being finished.
  bool EnableDebugPeriodicSyncs() {
    Observed* observed = observed_.get();
    {
      absl::MutexLock lock(&observed->mu);
      observed->enable_returned = false;
    }
    int queued = QueuedLines();
    bool enabled = false;
    std::thread caller([this, observed, &enabled] {
      enabled = client_->EnableDebugPeriodicSyncs();
      absl::MutexLock lock(&observed->mu);
      observed->enable_returned = true;
    });
    for (;;) {
      auto settled = [observed,
                      queued]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(observed->mu) {
        return observed->enable_returned || observed->queued_lines > queued;
      };
      bool returned;
      {
        absl::MutexLock lock(&observed->mu);
        observed->mu.Await(absl::Condition(&settled));
        returned = observed->enable_returned;
        queued = observed->queued_lines;
      }
      if (returned) break;
      AwaitForcedSyncs(0);
      clock_.AdvanceTime(absl::Seconds(3));
      RunDueTasks();
    }
    caller.join();
    return enabled;
  }

  int QueuedLines() {
    absl::MutexLock lock(&observed_->mu);
    return observed_->queued_lines;
  }
  int ForcedSyncs() {
    absl::MutexLock lock(&observed_->mu);
    return observed_->forced_syncs;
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
  // True once the immediate sync has been answered.
  ASSERT_TRUE(EnableDebugPeriodicSyncs());
  EXPECT_EQ(ForcedSyncs(), 1);
  AwaitForcedSyncs(1);
  // Again at once: too recent for another immediate sync.
  EXPECT_FALSE(client_->EnableDebugPeriodicSyncs());
  EXPECT_EQ(ForcedSyncs(), 1);

  Advance(absl::Seconds(15));
  AwaitForcedSyncs(2);
  Advance(absl::Seconds(15));
  AwaitForcedSyncs(3);

  client_->DisableDebugPeriodicSyncs();
  Advance(absl::Seconds(15));
  // Enabling again is the barrier: its immediate sync is answered only
  // after any sync sent before it, so a stray periodic one is counted.
  ASSERT_TRUE(EnableDebugPeriodicSyncs());
  AwaitForcedSyncs(4);
  EXPECT_EQ(ForcedSyncs(), 4);
  client_->DisableDebugPeriodicSyncs();
}

}  // namespace
}  // namespace portablevantarel
