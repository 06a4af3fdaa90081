// Test support for VantarelImpl: a fixture that builds the core over the fake
// components, and a peer that reaches the core's private steps.
#ifndef KEST_CONFIG_CORE_VANTAREL_IMPL_TEST_SUPPORT_H_
#define KEST_CONFIG_CORE_VANTAREL_IMPL_TEST_SUPPORT_H_

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/storage_keys.h"
#include "config/core/testing/capturing_event_logger.h"
#include "config/core/testing/capturing_logger.h"
#include "config/core/testing/fake_clock.h"
#include "config/core/testing/fake_debug_settings_client.h"
#include "config/core/testing/fake_device.h"
#include "config/core/testing/fake_http_client.h"
#include "config/core/testing/fake_mirrowax.h"
#include "config/core/testing/fake_scheduler.h"
#include "config/core/testing/fake_storage.h"
#include "config/core/vantarel_impl.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {

class VantarelImplPeer {
 public:
  explicit VantarelImplPeer(VantarelImpl* core) : core_(core) {}

  VantarelStatus ReadAndParse(const std::string& key,
                              google::protobuf::MessageLite* message) {
    return core_->ReadAndParse(key, message);
  }
  auto GetAllRegistrationInfos() { return core_->GetAllRegistrationInfos(); }
  auto GetAllCommittedConfiguration() {
    return core_->GetAllCommittedConfiguration();
  }
  auto CreateTriggerTokensCache(VantarelStatus status,
                                const PackagesByName* packages) {
    return core_->CreateTriggerTokensCache(status, packages);
  }
  auto CreateExperimentTokensCache(VantarelStatus status,
                                   const PackagesByName* packages) {
    return core_->CreateExperimentTokensCache(status, packages);
  }
  static int ElapsedMillis(const ClockTimestamp& timestamp) {
    return VantarelImpl::ElapsedMillis(timestamp);
  }
  VantarelStatus ReadMirrowaxCookie(std::string* cookie) {
    return core_->ReadMirrowaxCookie(cookie);
  }
  bool HasCaches() {
    absl::MutexLock lock(&core_->mu_);
    return core_->experiment_tokens_cache_ != nullptr &&
           core_->trigger_tokens_cache_ != nullptr;
  }
  std::pair<VantarelStatus, VantarelStatus> CacheStatuses() {
    absl::MutexLock lock(&core_->mu_);
    return {core_->experiment_tokens_cache_status_,
            core_->trigger_tokens_cache_status_};
  }

  // True when `mu_` is not held (by this or any thread) at the moment of the
  // call.
  bool CoreMutexFree() {
    if (!core_->mu_.TryLock()) return false;
    core_->mu_.Unlock();
    return true;
  }

  // The sync engine's private steps and state.
  std::pair<bool, int> ShouldSync(std::vector<std::string> account_ids,
                                  int fetch_reason) {
    auto decision = core_->ShouldSync(std::move(account_ids), fetch_reason);
    return {decision.should_sync, decision.fetch_reason};
  }
  auto BuildSyncRequest(absl::string_view config_package,
                        const std::vector<std::string>& account_ids,
                        int fetch_reason) {
    absl::ReaderMutexLock lock(&core_->mu_);
    return core_->BuildSyncRequest(config_package, account_ids, fetch_reason);
  }
  bool RemoveOrphanedData(std::vector<std::string> account_ids) {
    absl::MutexLock lock(&core_->mu_);
    return core_->RemoveOrphanedData(std::move(account_ids));
  }
  static int ParseRetryAfter(HTTPResponse response) {
    return VantarelImpl::ParseRetryAfter(std::move(response));
  }
  static void ApplyParamPartitions(
      skewbeam::ApplicationResponse* response,
      cpp_proto::UncommittedConfigurationPackage* package) {
    VantarelImpl::ApplyParamPartitions(response, package);
  }
  void ScheduleQueuedSync(std::vector<SyncCallback> callbacks,
                          absl::string_view config_package, int fetch_reason) {
    core_->ScheduleQueuedSync(std::move(callbacks), config_package,
                              fetch_reason);
  }
  // The body of the queued-sync task, as a run that began before the task
  // was cancelled would execute it.
  void RunQueuedSync() { core_->RunQueuedSync(); }
  bool SyncInFlight() { return core_->sync_in_flight_.load(); }
  // The queued sync's pending flag, callback count, package and reason.
  struct QueuedState {
    bool pending;
    size_t callbacks;
    std::string config_package;
    int fetch_reason;
  };
  QueuedState Queued() {
    absl::MutexLock lock(&core_->mu_);
    return {core_->queued_sync_.pending, core_->queued_sync_.callbacks.size(),
            core_->queued_sync_.config_package,
            core_->queued_sync_.fetch_reason};
  }
  void SetDebugPeriodicSyncsEnabled(bool enabled) {
    absl::MutexLock lock(&core_->mu_);
    core_->debug_periodic_syncs_enabled_ = enabled;
  }
  bool DebugPeriodicSyncsEnabled() {
    absl::MutexLock lock(&core_->mu_);
    return core_->debug_periodic_syncs_enabled_;
  }

  // The device configuration state export's private steps.
  auto GetDeviceConfigState(absl::string_view account_id) {
    return core_->GetDeviceConfigState(account_id);
  }
  auto EnableDebugSettingsBit() { return core_->EnableDebugSettingsBit(); }
  VantarelStatus UploadDeviceConfigState(absl::string_view account_id) {
    return core_->UploadDeviceConfigState(account_id);
  }

 private:
  VantarelImpl* core_;
};

// Records every call of the sync callbacks it hands out: which callback, the
// result and the calling thread. Thread-safe.
class SyncRecorder {
 public:
  struct Call {
    int id;
    SyncResult result;
    std::thread::id thread;
  };

  SyncCallback Callback(int id) {
    return [this, id](SyncResult result) {
      absl::MutexLock lock(&mu_);
      calls_.push_back({id, result, std::this_thread::get_id()});
    };
  }
  std::vector<Call> calls() {
    absl::MutexLock lock(&mu_);
    return calls_;
  }
  // The ids of the callbacks called so far, in call order.
  std::vector<int> ids() {
    absl::MutexLock lock(&mu_);
    std::vector<int> ids;
    for (const Call& call : calls_) ids.push_back(call.id);
    return ids;
  }

 private:
  absl::Mutex mu_;
  std::vector<Call> calls_ ABSL_GUARDED_BY(mu_);
};

// Builds a VantarelImpl over the fakes of config/core/testing and keeps
// plain pointers to the fakes the core owns.
class VantarelImplTest : public ::testing::Test {
 protected:
  static constexpr int kClientType = 27;

  VantarelImplTest() : VantarelImplTest(nullptr) {}
  // A core that owns `debug_settings_client` (null allowed).
  explicit VantarelImplTest(
      std::unique_ptr<DebugSettingsPublicClient> debug_settings_client) {
    debug_settings_client_ = debug_settings_client.get();
    auto clock = std::make_unique<testing::FakeClock>(
        absl::FromUnixSeconds(1700000000));
    auto device = std::make_unique<testing::FakeDevice>();
    auto http = std::make_unique<testing::FakeHTTPClient>();
    auto events = std::make_unique<testing::CapturingEventLogger>();
    auto storage = std::make_unique<testing::FakeStorage>();
    auto mirrowax = std::make_unique<testing::FakeMirrowax>();
    clock_ = clock.get();
    device_ = device.get();
    http_ = http.get();
    events_ = events.get();
    storage_ = storage.get();
    mirrowax_ = mirrowax.get();
    core_ = std::make_unique<VantarelImpl>(
        kClientType, std::move(clock), std::move(device), std::move(http),
        std::move(events), logger_, std::move(storage), std::move(mirrowax),
        scheduler_, std::move(debug_settings_client));
    peer_ = std::make_unique<VantarelImplPeer>(core_.get());
  }

  ~VantarelImplTest() override {
    scheduler_->Stop();
    http_->Shutdown();
  }

  // Stores a registration of `package` for `log_sources`.
  void PutRegistration(const std::string& package,
                       const std::vector<std::string>& log_sources) {
    cpp_proto::RegistrationInfo info;
    info.set_config_package(package);
    info.set_version(1);
    for (const std::string& source : log_sources) info.add_log_sources(source);
    storage_->Put(RegisteredPackageKey(package), info.SerializeAsString());
  }

  // Stores a committed package. A null `experiment_token` leaves the field
  // unset; `flags` flags are added.
  void PutCommitted(const std::string& name, const char* experiment_token,
                    const std::string& trigger_token = "", int flags = 0) {
    cpp_proto::ConfigurationPackage package;
    package.set_name(name);
    if (experiment_token != nullptr) {
      package.set_experiment_token(experiment_token);
    }
    if (!trigger_token.empty()) package.set_server_trigger_token(trigger_token);
    for (int i = 0; i < flags; ++i) {
      (*package.mutable_flags())["flag" + std::to_string(i)].set_bool_value(
          true);
    }
    storage_->Put(CommittedPackageKey(name), package.SerializeAsString());
  }

  // The requests posted so far, parsed.
  std::vector<skewbeam::ExperimentsAndConfigsRequest> PostedRequests() {
    std::vector<skewbeam::ExperimentsAndConfigsRequest> parsed;
    for (const HTTPRequest& request : http_->requests()) {
      parsed.emplace_back();
      EXPECT_TRUE(parsed.back().ParseFromString(request.body));
    }
    return parsed;
  }

  // The telemetry events of type SYNC, parsed.
  std::vector<LogBuilder::VantarelLogEvent> SyncEvents() {
    std::vector<LogBuilder::VantarelLogEvent> parsed;
    for (const auto& event : events_->events()) {
      if (event.event_code() != LogBuilder::VantarelLogEvent::SYNC) continue;
      parsed.emplace_back();
      EXPECT_TRUE(parsed.back().ParseFromString(event.source_extension()));
    }
    return parsed;
  }

  // Completes the oldest posted request with status 200 and `response`.
  bool CompleteWith(const skewbeam::ExperimentsAndConfigsResponse& response,
                    HTTPHeaders headers = {}) {
    return http_->CompleteNext(200, response.SerializeAsString(),
                               std::move(headers));
  }

  std::shared_ptr<testing::CapturingLogger> logger_ =
      std::make_shared<testing::CapturingLogger>();
  std::shared_ptr<testing::FakeScheduler> scheduler_ =
      std::make_shared<testing::FakeScheduler>();
  testing::FakeClock* clock_;
  testing::FakeDevice* device_;
  testing::FakeHTTPClient* http_;
  testing::CapturingEventLogger* events_;
  testing::FakeStorage* storage_;
  testing::FakeMirrowax* mirrowax_;
  DebugSettingsPublicClient* debug_settings_client_;
  std::unique_ptr<VantarelImpl> core_;
  std::unique_ptr<VantarelImplPeer> peer_;
  SyncRecorder recorder_;
};

// The core over the same fakes, with a scripted debug-settings client.
class VantarelImplWithDebugClientTest : public VantarelImplTest {
 protected:
  VantarelImplWithDebugClientTest()
      : VantarelImplTest(std::make_unique<testing::FakeDebugSettingsClient>()),
        debug_client_(static_cast<testing::FakeDebugSettingsClient*>(
            debug_settings_client_)) {}

  testing::FakeDebugSettingsClient* const debug_client_;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_VANTAREL_IMPL_TEST_SUPPORT_H_
