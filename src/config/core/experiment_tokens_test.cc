// Tests of the experiment-token and trigger-token reads for logging.
#include <set>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "config/core/proto/vantarel_log.pb.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent;

// Has to match the text GetExperimentsForLogging logs: after a rewording there, the checks that
// expect a count of zero would pass without proving anything.
constexpr char kNotLoaded[] =
    "GetExperimentsForLogging: Some packages did not load.";
constexpr char kCorruptWarning[] =
    "CreateExperimentTokensCache: Corrupt data, no experiment token. Please "
    "re-sync with Skewbeam and commit to latest at soon as possible.";
// Counting this line tells how many times the caches were built, which the returned results alone
// cannot show.
constexpr char kRebuildLine[] = "GetAllCommittedConfiguration called.";

using ExperimentTokensTest = VantarelImplTest;

TEST_F(ExperimentTokensTest, BeforeAnyCommitEveryReadIsNoDataAndWarns) {
  // With a registration in place, NoData has to come from the missing commit and not from an empty
  // registration scan.
  PutRegistration("pkg", {"source"});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(core_->GetExperimentsForLogging("source"),
              TokensResult(NoData, {}));
  }
  // Here the cache's own status is NoData, so each read warns; an unknown source in a kOk cache
  // gets NoData without the warning.
  EXPECT_EQ(logger_->Count(Logger::kWarning, kNotLoaded), 2);
  // NoData is a usable cache status: one build serves both reads.
  EXPECT_EQ(logger_->Count(Logger::kInfo, kRebuildLine), 1);
}

TEST_F(ExperimentTokensTest, CollectsTokensPerLogSource) {
  PutRegistration("a", {"shared", "only_a"});
  PutRegistration("b", {"shared"});
  PutRegistration("c", {"shared"});
  PutRegistration("empty", {"shared"});    // Neither token nor flags.
  PutRegistration("uncommitted", {"shared"});
  PutCommitted("a", "token1");
  PutCommitted("b", "token1");  // The same token appears once.
  PutCommitted("c", "token2");
  PutCommitted("empty", nullptr);
  // The build walks registrations, so a committed package without one has no log source to put its
  // token under.
  PutCommitted("unregistered", "token3");

  // The packages "a" and "b" both insert token1 into the set for "shared" and "c" adds token2;
  // "empty" and "uncommitted" add nothing and leave the status at kOk.
  EXPECT_EQ(core_->GetExperimentsForLogging("shared"),
            TokensResult(kOk, {"token1", "token2"}));
  EXPECT_EQ(core_->GetExperimentsForLogging("only_a"),
            TokensResult(kOk, {"token1"}));
  // A source that no registration names: NoData, without the warning and
  // without a rebuild.
  EXPECT_EQ(core_->GetExperimentsForLogging("unknown"),
            TokensResult(NoData, {}));
  EXPECT_EQ(core_->GetExperimentsForLogging("unknown"),
            TokensResult(NoData, {}));
  EXPECT_EQ(logger_->Count(Logger::kWarning, kNotLoaded), 0);
  EXPECT_EQ(logger_->Count(Logger::kInfo, kRebuildLine), 1);
}

TEST_F(ExperimentTokensTest, FlagsWithoutATokenAreCorruptAndRebuildEachRead) {
  PutRegistration("good", {"source"});
  // Two log sources mean two corrupt-data warnings per build, and the two reads below each build
  // once: 2 x 2 = 4.
  PutRegistration("bad", {"source", "other"});
  PutCommitted("good", "token1");
  PutCommitted("bad", "", "", /*flags=*/2);  // Present but empty token.

  // The token of the good package comes back alongside the error status, and since CorruptedData
  // is not a usable cache status, the second read builds again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(core_->GetExperimentsForLogging("source"),
              TokensResult(CorruptedData, {"token1"}));
  }
  // One warning per log source of the package, on every rebuild.
  EXPECT_EQ(logger_->Count(Logger::kWarning, kCorruptWarning), 4);
  EXPECT_EQ(logger_->Count(Logger::kWarning, kNotLoaded), 2);
  EXPECT_EQ(logger_->Count(Logger::kInfo, kRebuildLine), 2);
}

TEST_F(ExperimentTokensTest, ARegistrationScanFailureGivesItsStatus) {
  PutRegistration("pkg", {"source"});
  PutCommitted("pkg", "token");
  // Just the registration read fails; the committed package stays readable, so FileReadError must
  // have replaced the committed status.
  storage_->FailGet(RegisteredPackageKey("pkg"));
  EXPECT_EQ(core_->GetExperimentsForLogging("source"),
            TokensResult(FileReadError, {}));
  EXPECT_EQ(logger_->Count(
                Logger::kInfo,
                "CreateExperimentTokensCache: Read registration data status = "
                "FileReadError"),
            1);
  // Once the store reads again the next call rebuilds.
  storage_->ClearFailures();
  // No commit or other core call comes between: the stored FileReadError status alone triggers the
  // rebuild.
  EXPECT_EQ(core_->GetExperimentsForLogging("source"),
            TokensResult(kOk, {"token"}));
}

TEST_F(ExperimentTokensTest, NoCommittedMapGivesNoData) {
  PutRegistration("pkg", {"source"});
  // Passing kOk shows that a null map overrides the committed status.
  auto [status, cache] = peer_->CreateExperimentTokensCache(kOk, nullptr);
  EXPECT_EQ(status, NoData);
  EXPECT_THAT(*cache, IsEmpty());
}

TEST_F(ExperimentTokensTest, ReportsOneTelemetryEventWithTheElapsedTime) {
  PutRegistration("pkg", {"source"});
  PutCommitted("pkg", "token");
  // Storage reads take 100 ms each on the core clock.
  storage_->SetGetHook(
      [this](const std::string&) { clock_->Advance(absl::Milliseconds(100)); });
  struct Case {
    const char* source;
    VantarelStatus status;
    int elapsed_ms;
    int error_code;  // 0: none
  };
  // The first read builds the caches (two reads), the second does not.
  const Case kCases[] = {{"source", kOk, 200, 0}, {"other", NoData, 0, 29511}};
  // The order of the cases matters: the first read pays for one registration and one committed
  // package, 2 x 100 ms = 200 ms, and the second finds the caches built, so the clock does not
  // move during it.
  for (const Case& c : kCases) {
    events_->Clear();
    EXPECT_EQ(core_->GetExperimentsForLogging(c.source).first, c.status);
    auto events = events_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_code(), VantarelLogEvent::GET_EXP_FOR_LOGGING);
    EXPECT_FALSE(events[0].has_event_time_ms());
    VantarelLogEvent got;
    // The payload travels as serialized bytes inside the outer event, and comparing the whole
    // parsed message also catches fields that should be absent, such as an error entry for kOk.
    ASSERT_TRUE(got.ParseFromString(events[0].source_extension()));
    VantarelLogEvent want;
    want.mutable_application_info()->add_log_source_name(c.source);
    want.mutable_application_info()->set_operation_execution_ms(c.elapsed_ms);
    if (c.error_code != 0) {
      want.mutable_vantarel_api_error_info()->set_error_code(c.error_code);
    }
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, want))
        << got.DebugString();
  }
}

TEST_F(ExperimentTokensTest, ServerTriggerTokensOfEveryCommittedPackage) {
  PutRegistration("a", {"source"});
  PutCommitted("a", "ta", "trigger_a");
  PutCommitted("b", "tb", "trigger_b");  // Registered for no log source.
  PutCommitted("c", "tc");               // No trigger token.
  EXPECT_EQ(core_->GetServerTriggerTokens(),
            TokensResult(kOk, {"trigger_a", "trigger_b"}));
  // Unlike GetExperimentsForLogging, this read emits no telemetry.
  EXPECT_THAT(events_->events(), IsEmpty());
  EXPECT_EQ(logger_->Count(Logger::kWarning,
                           "GetServerTriggerTokens: Some packages' data could "
                           "not be read"),
            0);
}

TEST_F(ExperimentTokensTest, ServerTriggerTokensKeepWhatWasReadOnFailure) {
  PutRegistration("a", {"source"});
  PutCommitted("a", "ta", "trigger_a");
  // The bytes announce a length-delimited field 1 of five bytes but just two follow, so parsing
  // fails.
  storage_->Put(CommittedPackageKey("broken"), "\x0a\x05zz");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(core_->GetServerTriggerTokens(),
              TokensResult(CorruptedData, {"trigger_a"}));
  }
  EXPECT_EQ(logger_->Count(Logger::kWarning,
                           "GetServerTriggerTokens: Some packages' data could "
                           "not be read"),
            2);
  // The experiment cache's status failed too, so each read rebuilt.
  EXPECT_EQ(logger_->Count(Logger::kInfo, kRebuildLine), 2);
}

TEST_F(ExperimentTokensTest, CallbackFormsRunAfterTheLockIsReleased) {
  PutRegistration("a", {"source"});
  PutCommitted("a", "ta", "trigger_a");
  std::vector<TokensResult> results;
  core_->GetExperimentsForLogging("source", [&](TokensResult result) {
    results.push_back(result);
    // Calling back into the core would deadlock if the lock were held.
    results.push_back(core_->GetServerTriggerTokens());
  });
  core_->GetServerTriggerTokens(
      [&](TokensResult result) { results.push_back(result); });
  // The callbacks run before their calls return, so no waiting is needed; the outer result was
  // pushed ahead of the nested one.
  EXPECT_THAT(results, ElementsAre(TokensResult(kOk, {"ta"}),
                                   TokensResult(kOk, {"trigger_a"}),
                                   TokensResult(kOk, {"trigger_a"})));
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
