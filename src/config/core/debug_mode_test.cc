// Tests of debug periodic syncs and of debug mode around them: the immediate
// sync and its spacing, the periodic and stoppage tasks, scheduler refusals,
// ForceSync while they run, and debug mode with and without a
// debug-settings client.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using skewbeam::FetchReason;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kPeriodicTask[] = "VantarelDebugPeriodicSync";
constexpr char kStoppageTask[] = "VantarelDebugPeriodicSyncStoppage";
constexpr char kTooRecent[] =
    "Will not call immediately sync; already enabled too recently";
constexpr char kForceSyncRefused[] =
    "Cannot call ForceSync() when debug periodic syncs are already enabled";

// Which of the three callbacks of an enable was called, with what.
enum Slot { kResult, kInitial, kPeriodic };
struct Call {
  Slot slot;
  VantarelStatus status;
  bool operator==(const Call& other) const {
    return slot == other.slot && status == other.status;
  }
};

class StatusRecorder {
 public:
  StatusCallback Callback(Slot slot) {
    return [this, slot](VantarelStatus status) {
      absl::MutexLock lock(&mu_);
      calls_.push_back({slot, status});
    };
  }
  std::vector<Call> calls() {
    absl::MutexLock lock(&mu_);
    return calls_;
  }
  std::vector<Call> Of(Slot slot) {
    std::vector<Call> of;
    for (const Call& call : calls()) {
      if (call.slot == slot) of.push_back(call);
    }
    return of;
  }

 private:
  absl::Mutex mu_;
  std::vector<Call> calls_ ABSL_GUARDED_BY(mu_);
};

class DebugPeriodicSyncsTest : public VantarelImplTest {
 protected:
  void SetUp() override { PutRegistration("pkg", {}); }

  void Enable() {
    core_->EnableDebugPeriodicSyncs(status_.Callback(kResult),
                                    status_.Callback(kInitial),
                                    status_.Callback(kPeriodic));
  }
  // Completes every request in flight with an empty success.
  void CompleteAll() {
    while (http_->CompleteNext(200)) {
    }
  }
  int ForcedSyncsSent() {
    int forced = 0;
    for (const auto& request : PostedRequests()) {
      if (request.fetch_reason() == FetchReason::FORCE_SYNC) ++forced;
    }
    return forced;
  }

  StatusRecorder status_;
};

TEST_F(DebugPeriodicSyncsTest, ImmediateSyncThenOneForcedSyncEvery15Seconds) {
  Enable();
  // The result comes at once; the immediate sync is in flight.
  EXPECT_THAT(status_.calls(), ElementsAre(Call{kResult, kOk}));
  ASSERT_EQ(http_->pending(), 1);
  EXPECT_EQ(ForcedSyncsSent(), 1);
  EXPECT_TRUE(peer_->DebugPeriodicSyncsEnabled());
  EXPECT_TRUE(peer_->CoreMutexFree());
  EXPECT_TRUE(scheduler_->IsPeriodic(kPeriodicTask));
  EXPECT_EQ(scheduler_->DelayOf(kPeriodicTask), 15);
  EXPECT_FALSE(scheduler_->IsPeriodic(kStoppageTask));
  EXPECT_EQ(scheduler_->DelayOf(kStoppageTask), 7200);
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_THAT(status_.Of(kInitial), ElementsAre(Call{kInitial, kOk}));

  // Each run is one forced sync whose own status reaches the periodic
  // callback; a failing one leaves the task running.
  scheduler_->AdvanceSeconds(14);
  EXPECT_EQ(http_->pending(), 0);
  scheduler_->AdvanceSeconds(1);
  ASSERT_TRUE(http_->CompleteNext(500));
  scheduler_->AdvanceSeconds(15);
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_EQ(ForcedSyncsSent(), 3);
  EXPECT_THAT(status_.Of(kPeriodic),
              ElementsAre(Call{kPeriodic, Error}, Call{kPeriodic, kOk}));
  EXPECT_THAT(status_.Of(kInitial), ElementsAre(Call{kInitial, kOk}));
  EXPECT_EQ(scheduler_->SecondsUntil(kPeriodicTask), 15);
}

// A second enable `elapsed` after the one that started the immediate sync,
// optionally with a disable in between.
struct SpacingCase {
  const char* name;
  absl::Duration elapsed;
  bool disable_first;
  bool immediate_sync;
};

class DebugSyncSpacingTest : public DebugPeriodicSyncsTest,
                             public ::testing::WithParamInterface<SpacingCase> {
};

TEST_P(DebugSyncSpacingTest, SecondEnable) {
  const SpacingCase& c = GetParam();
  Enable();
  CompleteAll();
  scheduler_->AdvanceSeconds(5);
  if (c.disable_first) core_->DisableDebugPeriodicSyncs();
  clock_->Advance(c.elapsed);
  Enable();

  EXPECT_EQ(ForcedSyncsSent(), c.immediate_sync ? 2 : 1);
  EXPECT_EQ(logger_->Count(Logger::kWarning, kTooRecent),
            c.immediate_sync ? 0 : 1);
  CompleteAll();
  // Either way the initial-sync callback was called exactly once more, the
  // result is kOk and both tasks start again from this call.
  EXPECT_THAT(
      status_.Of(kInitial),
      ElementsAre(
          Call{kInitial, kOk},
          Call{kInitial, c.immediate_sync ? kOk : DebugSettingsApiError}));
  EXPECT_THAT(status_.Of(kResult),
              ElementsAre(Call{kResult, kOk}, Call{kResult, kOk}));
  EXPECT_EQ(scheduler_->SecondsUntil(kPeriodicTask), 15);
  EXPECT_EQ(scheduler_->SecondsUntil(kStoppageTask), 7200);
  EXPECT_TRUE(peer_->DebugPeriodicSyncsEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugSyncSpacingTest,
    ::testing::Values(
        SpacingCase{"TenSeconds", absl::Seconds(10), false, false},
        SpacingCase{"Exactly15000Ms", absl::Milliseconds(15000), false, false},
        SpacingCase{"At15001Ms", absl::Milliseconds(15001), false, true},
        // Sub-millisecond parts are dropped: still 15,000 ms.
        SpacingCase{"Under15001Ms", absl::Microseconds(15000999), false, false},
        SpacingCase{"ClockWentBack", absl::Seconds(-60), false, false},
        SpacingCase{"DisableKeepsTheLastEnable", absl::Seconds(10), true,
                    false},
        SpacingCase{"DisableThenLater", absl::Seconds(16), true, true}),
    [](const ::testing::TestParamInfo<SpacingCase>& info) {
      return info.param.name;
    });

TEST_F(DebugPeriodicSyncsTest, TooRecentEnableDoesNotMoveTheLastEnable) {
  Enable();
  CompleteAll();
  clock_->Advance(absl::Seconds(10));
  Enable();  // Too recent: measured from the first enable.
  clock_->Advance(absl::Seconds(6));
  Enable();  // 16 s after the first: syncs.
  EXPECT_EQ(ForcedSyncsSent(), 2);
}

TEST_F(DebugPeriodicSyncsTest, StoppageEndsThemAfterTwoHours) {
  Enable();
  CompleteAll();
  core_->ForceSync(recorder_.Callback(1));
  EXPECT_EQ(recorder_.calls().at(0).result.status, Error);
  EXPECT_EQ(logger_->Count(Logger::kError, kForceSyncRefused), 1);

  // A run every 15 s; the stoppage comes with the run due at 7,200 s.
  for (int run = 0; run < 479; ++run) {
    scheduler_->AdvanceSeconds(15);
    CompleteAll();
  }
  EXPECT_EQ(status_.Of(kPeriodic).size(), 479u);
  EXPECT_TRUE(peer_->DebugPeriodicSyncsEnabled());
  scheduler_->AdvanceSeconds(15);
  CompleteAll();
  EXPECT_FALSE(peer_->DebugPeriodicSyncsEnabled());
  EXPECT_FALSE(scheduler_->HasTask(kPeriodicTask));
  EXPECT_FALSE(scheduler_->HasTask(kStoppageTask));
  const int forced = ForcedSyncsSent();
  scheduler_->AdvanceSeconds(60);
  EXPECT_EQ(ForcedSyncsSent(), forced);
  // The stoppage calls no callback.
  EXPECT_EQ(status_.Of(kResult).size(), 1u);
  EXPECT_EQ(status_.Of(kInitial).size(), 1u);

  core_->ForceSync(recorder_.Callback(2));
  EXPECT_EQ(ForcedSyncsSent(), forced + 1);
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_EQ(recorder_.calls().back().result.status, kOk);
}

TEST_F(DebugPeriodicSyncsTest, DisableCancelsBothTasksAndAllowsForceSync) {
  Enable();
  CompleteAll();
  core_->DisableDebugPeriodicSyncs();
  EXPECT_EQ(logger_->Count(Logger::kInfo, "Running DisableDebugPeriodicSyncs"),
            1);
  EXPECT_FALSE(peer_->DebugPeriodicSyncsEnabled());
  EXPECT_FALSE(scheduler_->HasTask(kPeriodicTask));
  EXPECT_FALSE(scheduler_->HasTask(kStoppageTask));
  scheduler_->AdvanceSeconds(60);
  EXPECT_EQ(ForcedSyncsSent(), 1);

  core_->ForceSync(recorder_.Callback(1));
  EXPECT_EQ(ForcedSyncsSent(), 2);
  EXPECT_EQ(logger_->Count(Logger::kError, kForceSyncRefused), 0);
}

// The periodic task is scheduled, the stoppage refused: Error, the flag
// stays false and the periodic task runs on; a disable then cancels
// nothing, the next enable replaces it.
TEST_F(DebugPeriodicSyncsTest, RefusedStoppageLeavesThePeriodicTaskRunning) {
  scheduler_->RefuseTask(kStoppageTask);
  Enable();
  CompleteAll();
  EXPECT_THAT(status_.calls(),
              ElementsAre(Call{kResult, Error}, Call{kInitial, kOk}));
  EXPECT_FALSE(peer_->DebugPeriodicSyncsEnabled());
  core_->DisableDebugPeriodicSyncs();
  EXPECT_TRUE(scheduler_->HasTask(kPeriodicTask));
  scheduler_->AdvanceSeconds(15);
  CompleteAll();
  EXPECT_EQ(status_.Of(kPeriodic).size(), 1u);
  // ForceSync is not refused: debug periodic syncs are off.
  core_->ForceSync(recorder_.Callback(1));
  EXPECT_EQ(ForcedSyncsSent(), 3);
  CompleteAll();

  scheduler_->AdvanceSeconds(5);
  Enable();
  EXPECT_EQ(scheduler_->SecondsUntil(kPeriodicTask), 15);
  EXPECT_EQ(scheduler_->schedule_calls(kPeriodicTask), 2);
}

TEST_F(DebugPeriodicSyncsTest,
       StoppedSchedulerGivesErrorAfterTheImmediateSync) {
  scheduler_->RefuseAll(true);
  Enable();
  EXPECT_THAT(status_.calls(), ElementsAre(Call{kResult, Error}));
  EXPECT_THAT(scheduler_->TaskNames(), IsEmpty());
  EXPECT_FALSE(peer_->DebugPeriodicSyncsEnabled());
  // The immediate sync still runs and reports once.
  ASSERT_TRUE(http_->CompleteNext(500));
  EXPECT_THAT(status_.Of(kInitial), ElementsAre(Call{kInitial, Error}));
}

TEST_F(DebugPeriodicSyncsTest,
       WithoutDebugSettingsClientDebugModeChangesNothing) {
  core_->EnableDebugMode("acct", status_.Callback(kResult),
                         status_.Callback(kInitial),
                         status_.Callback(kPeriodic));
  EXPECT_THAT(status_.calls(),
              ElementsAre(Call{kResult, DebugSettingsApiError}));
  EXPECT_THAT(scheduler_->TaskNames(), IsEmpty());
  EXPECT_TRUE(http_->requests().empty());

  Enable();
  CompleteAll();
  core_->DisableDebugMode(status_.Callback(kResult));
  EXPECT_EQ(status_.calls().back(), (Call{kResult, DebugSettingsApiError}));
  EXPECT_TRUE(peer_->DebugPeriodicSyncsEnabled());
  EXPECT_TRUE(scheduler_->HasTask(kPeriodicTask));
  EXPECT_EQ(
      logger_->Count(Logger::kInfo, "debug_settings_public_client_ is nullptr"),
      2);
  EXPECT_EQ(logger_->Count(Logger::kInfo, "Running EnableDebugMode"), 1);
  EXPECT_EQ(logger_->Count(Logger::kInfo, "Running DisableDebugMode"), 1);
}

// A core with a debug-settings client and state enough to export.
class DebugModeTest : public VantarelImplWithDebugClientTest {
 protected:
  void SetUp() override {
    PutRegistration("pkg", {});
    PutCommitted("pkg", "exp");
    cpp_proto::UncommittedConfigurationPackage snapshot;
    snapshot.set_name("pkg");
    storage_->Put(UncommittedPackageKey("pkg", "acct"),
                  snapshot.SerializeAsString());
    mirrowax_->PutCookie("nid");
  }

  void EnableDebugMode() {
    core_->EnableDebugMode("acct", status_.Callback(kResult),
                           status_.Callback(kInitial),
                           status_.Callback(kPeriodic));
  }

  StatusRecorder status_;
};

TEST_F(DebugModeTest, UploadsThenStartsDebugPeriodicSyncs) {
  EnableDebugMode();
  EXPECT_EQ(debug_client_->settings_requests().size(), 1u);
  EXPECT_THAT(status_.calls(), ElementsAre(Call{kResult, kOk}));
  ASSERT_EQ(http_->pending(), 1);
  EXPECT_EQ(PostedRequests()[0].fetch_reason(), FetchReason::FORCE_SYNC);
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_EQ(status_.calls().back(), (Call{kInitial, kOk}));
  EXPECT_TRUE(scheduler_->HasTask(kStoppageTask));

  // Disabling does not contact the service.
  core_->DisableDebugMode(status_.Callback(kResult));
  EXPECT_EQ(status_.calls().back(), (Call{kResult, kOk}));
  EXPECT_FALSE(peer_->DebugPeriodicSyncsEnabled());
  EXPECT_THAT(scheduler_->TaskNames(), IsEmpty());
  EXPECT_EQ(debug_client_->settings_requests().size(), 1u);
  EXPECT_EQ(debug_client_->cookie_requests().size(), 2u);
}

TEST_F(DebugModeTest, FailedUploadReportsItsStatusAndStartsNothing) {
  debug_client_->AnswerSettingsCalls(std::nullopt);
  EnableDebugMode();
  EXPECT_THAT(status_.calls(),
              ElementsAre(Call{kResult, DebugSettingsApiError}));
  EXPECT_TRUE(http_->requests().empty());
  EXPECT_THAT(scheduler_->TaskNames(), IsEmpty());
  EXPECT_FALSE(peer_->DebugPeriodicSyncsEnabled());
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
