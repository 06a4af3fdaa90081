// The configuration core over the fakes of config/core/testing, as the fuzz
// targets of the core drive it: one core per input, with plain pointers to
// the fakes it owns, and the reads that every stored record goes through.
#ifndef KEST_FUZZ_CONFIG_CORE_HARNESS_H_
#define KEST_FUZZ_CONFIG_CORE_HARNESS_H_

#include <memory>
#include <string>
#include <utility>

#include "absl/time/time.h"
#include "config/core/testing/capturing_event_logger.h"
#include "config/core/testing/capturing_logger.h"
#include "config/core/testing/fake_clock.h"
#include "config/core/testing/fake_device.h"
#include "config/core/testing/fake_http_client.h"
#include "config/core/testing/fake_mirrowax.h"
#include "config/core/testing/fake_scheduler.h"
#include "config/core/testing/fake_storage.h"
#include "config/core/vantarel_impl.h"

namespace kest::fuzz {

// Builds a core over fakes and keeps a way to steer them after the core has taken them over. A
// target stores records or queues answers through the accessors, drives the core, then calls
// ReadEverything to push the stored state through its readers. The clock, HTTP client and storage
// belong to the core and are only borrowed here, while the logger and scheduler are shared with
// it.
class ConfigCoreHarness {
 public:
  ConfigCoreHarness() {
    using namespace experiments::vantarel::testing;
    // A fixed start time, so that the same input gives the same run.
    auto clock = std::make_unique<FakeClock>(absl::FromUnixSeconds(1700000000));
    auto http = std::make_unique<FakeHTTPClient>();
    auto storage = std::make_unique<FakeStorage>();
    // The plain pointers are taken before the moves below, which leave the unique_ptrs null.
    clock_ = clock.get();
    http_ = http.get();
    storage_ = storage.get();
    core_ = std::make_unique<experiments::vantarel::VantarelImpl>(
        /*client_type=*/27, std::move(clock), std::make_unique<FakeDevice>(),
        std::move(http), std::make_unique<CapturingEventLogger>(), logger_,
        std::move(storage), std::make_unique<FakeMirrowax>(), scheduler_,
        /*debug_settings_public_client=*/nullptr);
  }
  ~ConfigCoreHarness() {
    // This body runs before any member is destroyed, so the core still exists and http_ still
    // points to a live object.
    scheduler_->Stop();
    http_->Shutdown();
  }

  // The references from these accessors are valid only while the harness lives.
  experiments::vantarel::VantarelImpl& core() { return *core_; }
  experiments::vantarel::testing::FakeClock& clock() { return *clock_; }
  experiments::vantarel::testing::FakeHTTPClient& http() { return *http_; }
  experiments::vantarel::testing::FakeStorage& storage() { return *storage_; }
  experiments::vantarel::testing::FakeScheduler& scheduler() {
    return *scheduler_;
  }

  // Every read of stored state that the host can ask for, for `package` and
  // `account`, committing the snapshot it is given.
  void ReadEverything(const std::string& package, const std::string& account) {
    // Results are dropped throughout: the reads are made for the parsing behind them, not for
    // their answers.
    core_->GetLastSync();
    core_->GetMirrowaxCookie();
    core_->GetServerTriggerTokens();
    core_->GetExperimentsForLogging("source");
    std::string snapshot_token;
    // The callback writes to a local by reference, so it has to run before this method returns,
    // and before the check below for its token to be committed.
    core_->GetConfigurationSnapshot(
        package, account,
        [&](experiments::vantarel::VantarelStatus,
            experiments::vantarel::cpp_proto::ConfigurationPackage snapshot) {
          snapshot_token = snapshot.snapshot_token();
        });
    core_->GetSerializedConfigurationSnapshot(package, account,
                                              [](auto&&...) {});
    // A snapshot without a token, such as an empty one handed over with an error status, leaves
    // the string empty, and there is nothing to commit.
    if (!snapshot_token.empty()) {
      core_->CommitConfiguration(snapshot_token, [](auto&&...) {});
    }
    core_->GetCommittedConfiguration(package, account, [](auto&&...) {});
    // The same read as before the commit, repeated because the commit may have changed the stored
    // records it goes through.
    core_->GetSerializedConfigurationSnapshot(package, account,
                                              [](auto&&...) {});
  }

 private:
  std::shared_ptr<experiments::vantarel::testing::CapturingLogger> logger_ =
      std::make_shared<experiments::vantarel::testing::CapturingLogger>();
  std::shared_ptr<experiments::vantarel::testing::FakeScheduler> scheduler_ =
      std::make_shared<experiments::vantarel::testing::FakeScheduler>();
  // Not owned: these three point into objects held by core_ and dangle once it is gone.
  experiments::vantarel::testing::FakeClock* clock_;
  experiments::vantarel::testing::FakeHTTPClient* http_;
  experiments::vantarel::testing::FakeStorage* storage_;
  // Declared last and therefore destroyed first, while the harness still holds its references to
  // the logger and scheduler.
  std::unique_ptr<experiments::vantarel::VantarelImpl> core_;
};

}  // namespace kest::fuzz

#endif  // KEST_FUZZ_CONFIG_CORE_HARNESS_H_
