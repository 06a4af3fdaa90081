// Test support for VantarelImpl: a fixture that builds the core over the fake
// components, and a peer that reaches the core's private steps.
#ifndef KEST_CONFIG_CORE_VANTAREL_IMPL_TEST_SUPPORT_H_
#define KEST_CONFIG_CORE_VANTAREL_IMPL_TEST_SUPPORT_H_

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/storage_keys.h"
#include "config/core/testing/capturing_event_logger.h"
#include "config/core/testing/capturing_logger.h"
#include "config/core/testing/fake_clock.h"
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

 private:
  VantarelImpl* core_;
};

// Builds a VantarelImpl over the fakes of config/core/testing and keeps
// plain pointers to the fakes the core owns.
class VantarelImplTest : public ::testing::Test {
 protected:
  static constexpr int kClientType = 27;

  VantarelImplTest() {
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
        scheduler_, /*debug_settings_public_client=*/nullptr);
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
  std::unique_ptr<VantarelImpl> core_;
  std::unique_ptr<VantarelImplPeer> peer_;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_VANTAREL_IMPL_TEST_SUPPORT_H_
