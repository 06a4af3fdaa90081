// Tests of the sync start: the decision, the request built from stored
// state, the failures before a request, and the orphaned-data clean-up.
#include <ostream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using skewbeam::FetchReason;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Path that the request URL must end with, apart from the query string.
constexpr char kPath[] = "/experimentsandconfigs/v1/getExperimentsAndConfigs";

// Fixture for the sync tests. Its helpers write straight to storage under the keys the core reads,
// so a test can set up an earlier sync without running one.
class SyncTest : public VantarelImplTest {
 protected:
  // Stores the ids in the order given, as a serialized Accounts message. The stored list is what
  // ShouldSync compares with the current accounts to find new ones.
  void PutAccounts(const std::vector<std::string>& ids) {
    cpp_proto::Accounts accounts;
    for (const std::string& id : ids) accounts.add_id(id);
    storage_->Put(std::string(kAccountIdsKey), accounts.SerializeAsString());
  }
  // The time is stored as decimal text in Unix seconds, relative to the fake clock, so the age
  // stays exact until the clock is advanced. A negative argument puts it in the future: -3600
  // stores a time one hour ahead.
  void PutLastSyncSecondsAgo(int64_t seconds) {
    storage_->Put(std::string(kLastSyncKey),
                  absl::StrCat(absl::ToUnixSeconds(clock_->time()) - seconds));
  }
};

// With no accounts set and nothing in storage, the request still holds one entry per registration,
// for the signed-out slot. The presence checks matter as much as the values: optional fields with
// nothing stored behind them must be left unset rather than sent empty.
TEST_F(SyncTest, FirstSyncOfFreshStoreSendsPeriodicRequestForSignedOutSlot) {
  PutRegistration("pkg", {});
  wireless_halvern_kest_kestlog::ClientInfo info;
  info.set_client_type(
      wireless_halvern_kest_kestlog::ClientInfo::PORTABLE_VANTAREL_LIBRARY);
  device_->SetClientInfo(info);

  core_->SyncNowIfStale(recorder_.Callback(1));

  ASSERT_EQ(http_->requests().size(), 1u);
  const HTTPRequest request = http_->requests()[0];
  EXPECT_THAT(request.url, StartsWith("https://"));
  EXPECT_THAT(request.url, EndsWith(absl::StrCat(kPath, "?r=1&c=27")));
  EXPECT_EQ(request.headers,
            (HTTPHeaders{{"Content-Type", "application/x-protobuf"}}));
  const auto sent = PostedRequests()[0];
  EXPECT_EQ(sent.client_type(), kClientType);
  EXPECT_EQ(sent.fetch_reason(), FetchReason::PERIODIC);
  // A periodic sync names no single package. The field is set when a sync is for one package, as
  // in the registration test at the end.
  EXPECT_FALSE(sent.has_fetch_config_package());
  EXPECT_FALSE(sent.client_properties().has_pseudonymous_cookie());
  EXPECT_EQ(sent.client_properties().client_info().SerializeAsString(),
            info.SerializeAsString());
  ASSERT_EQ(sent.application_request_size(), 1);
  const auto& entry = sent.application_request(0);
  EXPECT_EQ(entry.scope().config_package(), "pkg");
  EXPECT_TRUE(entry.scope().has_version_code());
  // Index -1 marks the signed-out slot; accounts count up from 0.
  EXPECT_EQ(entry.scope().device_account().auth_token_index(), -1);
  EXPECT_TRUE(entry.has_application_properties());
  EXPECT_FALSE(entry.scope().has_baseline_cl());
  EXPECT_FALSE(entry.has_registration_info());
  EXPECT_FALSE(entry.has_tokens_tag());
  // The key ends in a slash because the account part of the signed-out slot is empty. A missing
  // entry is logged at info level, as it is normal on a first sync.
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "Creating a new package for key: "
                           "uncommitted_packages/pkg/"),
            1);
  EXPECT_EQ(http_->refresh_calls(), 1);
  EXPECT_THAT(recorder_.calls(), IsEmpty());  // Until the response.
  // The request has been sent but not answered, so the core must still count the sync as running.
  // This flag is what makes a second sync wait.
  EXPECT_TRUE(peer_->SyncInFlight());
}

// The sync decision: each case gets a fresh core, so the last-sync cache
// starts empty.
struct DecisionCase {
  // Used as the suffix of the test name, so it must be unique in the suite and hold only
  // characters googletest accepts in names.
  const char* name;
  int64_t last_sync_seconds_ago;  // kNever: no stored time.
  // Tells a missing account list from a stored one; an empty vector in the next field could not
  // show the difference.
  bool stored_accounts;
  std::vector<std::string> stored;
  std::vector<std::string> current;
  // The reason passed in by the caller, where 0 means that none was given. The reason that comes
  // out is in decided_reason and is 0 when no sync is due.
  int fetch_reason;
  bool should_sync;
  int decided_reason;
  // Lets googletest print a case by its name instead of dumping the bytes of the struct.
  friend void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
  }
};
// A sentinel outside the range of real ages. Neither 0 nor -1 would do as cleanly, since negative
// ages are valid input here. It must not reach PutLastSyncSecondsAgo, where subtracting it from
// the current time would overflow.
constexpr int64_t kNever = INT64_MIN;

class DecisionTest : public SyncTest,
                     public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTest, Decides) {
  const DecisionCase& c = GetParam();
  if (c.last_sync_seconds_ago != kNever) {
    PutLastSyncSecondsAgo(c.last_sync_seconds_ago);
  }
  if (c.stored_accounts) PutAccounts(c.stored);
  EXPECT_EQ(peer_->ShouldSync(c.current, c.fetch_reason),
            std::make_pair(c.should_sync, c.decided_reason));
}

// The interval is 14370 seconds, 30 short of four hours, and the comparison is strict: an age of
// 14370 is not due, 14371 is. Within the interval, an account missing from the stored list makes a
// sync due with reason 5, while an account that has gone does not. Reasons 6, 10 and 19 skip the
// time check and come back unchanged. Reason 5 does not skip it: with a recent sync and no new
// account the answer is no.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecisionTest,
    ::testing::Values(
        DecisionCase{"Never", kNever, false, {}, {}, 0, true, 1},
        DecisionCase{"AtInterval", 14370, false, {}, {}, 0, false, 0},
        DecisionCase{"PastInterval", 14371, false, {}, {}, 0, true, 1},
        DecisionCase{
            "PeriodicPastInterval", 14371, true, {"a"}, {"a"}, 1, true, 1},
        DecisionCase{"NewUser", 10, true, {"a"}, {"a", "b"}, 0, true, 5},
        DecisionCase{"SameUser", 10, true, {"a"}, {"a"}, 0, false, 0},
        DecisionCase{"UserGone", 10, true, {"a"}, {}, 0, false, 0},
        DecisionCase{"NoListNoUser", 10, false, {}, {}, 0, false, 0},
        DecisionCase{"NoListOneUser", 10, false, {}, {"a"}, 0, true, 5},
        DecisionCase{
            "NewUserReasonRecent", 10, true, {"a"}, {"a"}, 5, false, 0},
        DecisionCase{"ForceIgnoresTime", 1, true, {"a"}, {"a"}, 19, true, 19},
        DecisionCase{"RetryIgnoresTime", 1, false, {}, {}, 10, true, 10},
        DecisionCase{"RegistrationReason", 1, false, {}, {}, 6, true, 6},
        // The clock went back below the stored time: the sync is due at
        // once rather than after the clock has caught up.
        DecisionCase{
            "LastSyncInFuture", -3600, true, {"a"}, {"a"}, 0, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The order of the lines shows the order of the checks: the age of the last sync first, then the
// accounts. The exact list is compared before the second ShouldSync call, which adds lines of its
// own.
TEST_F(SyncTest, DecisionLogLines) {
  PutLastSyncSecondsAgo(10);
  PutAccounts({"a"});
  peer_->ShouldSync({"a", "b"}, 0);
  EXPECT_THAT(logger_->messages(),
              ElementsAre("ShouldSync: Last sync was only 10 seconds ago",
                          "ShouldSync: New users since last sync."));

  storage_->FailGet(std::string(kAccountIdsKey));
  // An unreadable account list counts as no new users. The same arguments gave a new-user sync
  // above, but here the recent sync stands and only a warning is logged.
  EXPECT_EQ(peer_->ShouldSync({"a", "b"}, 0), std::make_pair(false, 0));
  EXPECT_EQ(logger_->Count(Logger::kWarning,
                           "ShouldSync: Failed to read accounts info"),
            1);
}

// A stored time that is not a number is handled like a missing one, so bad data leads to a
// periodic sync (reason 1) instead of blocking syncs.
TEST_F(SyncTest, UnparsableLastSyncMakesSyncDue) {
  storage_->Put(std::string(kLastSyncKey), "yesterday");
  EXPECT_EQ(peer_->ShouldSync({}, 0), std::make_pair(true, 1));
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "ShouldSync: More than four hours since last sync."),
            1);
}

// Having nothing to do is a success, reported with sync time 0. The callback runs on the calling
// thread before SyncNowIfStale returns. No event is logged, unlike the build failures below, which
// log one.
TEST_F(SyncTest, NoSyncDueCallsBackAtOnceWithoutRequestOrEvent) {
  PutRegistration("pkg", {});
  PutLastSyncSecondsAgo(5);
  core_->SyncNowIfStale(recorder_.Callback(1));
  ASSERT_EQ(recorder_.calls().size(), 1u);
  EXPECT_EQ(recorder_.calls()[0].result.status, kOk);
  EXPECT_EQ(recorder_.calls()[0].result.sync_time, 0);
  EXPECT_EQ(recorder_.calls()[0].thread, std::this_thread::get_id());
  EXPECT_THAT(http_->requests(), IsEmpty());
  EXPECT_THAT(events_->events(), IsEmpty());
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "PerformSync: No reason to sync. Returning kOk"),
            1);
}

// The accounts are given out of alphabetical order on purpose: sorting them anywhere on the way
// would break the link between token position, slot index and account id.
TEST_F(SyncTest, AccountTokensGiveAuthorizationHeaderAndAccountSlots) {
  PutRegistration("pkg", {});
  http_->SetAccountTokens({{"acct-b", "tok-b"}, {"acct-a", "tok-a"}});
  core_->ForceSync(recorder_.Callback(1));

  ASSERT_EQ(http_->requests().size(), 1u);
  // The tokens share one header, joined by a plus sign in account order, so a token's position
  // matches its auth_token_index.
  EXPECT_EQ(http_->requests()[0].headers.at("Authorization"),
            "Bearer tok-b+tok-a");
  EXPECT_EQ(http_->refresh_calls(), 0);
  const auto sent = PostedRequests()[0];
  ASSERT_EQ(sent.application_request_size(), 3);
  // Three entries for one package: the signed-out slot and two accounts. Entry 0 has index -1,
  // entry 1 has 0 (acct-b) and entry 2 has 1 (acct-a).
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        sent.application_request(i).scope().device_account().auth_token_index(),
        i - 1);
  }
  // The order of the ids is the order of the keys: index 0 is acct-b.
  skewbeam::ExperimentsAndConfigsResponse response;
  auto* answer = response.add_application_response();
  answer->mutable_scope()->set_config_package("pkg");
  answer->mutable_scope()->mutable_device_account()->set_auth_token_index(0);
  ASSERT_TRUE(CompleteWith(response));
  EXPECT_TRUE(storage_->Contains(UncommittedPackageKey("pkg", "acct-b")));
  cpp_proto::Accounts stored;
  ASSERT_TRUE(stored.ParseFromString(storage_->Value("account_ids")));
  // The stored list keeps the request order too, and includes acct-a although the response had no
  // answer for it.
  EXPECT_THAT(stored.id(), ElementsAre("acct-b", "acct-a"));
}

// Calls BuildSyncRequest directly, so the state can be inspected without sending anything. The
// three slots cover three storage outcomes: account a reads well, account b does not parse, and
// the read for the signed-out slot fails.
TEST_F(SyncTest, RequestCarriesStoredStateAndRegistration) {
  cpp_proto::RegistrationInfo registration;
  registration.set_config_package("pkg");
  registration.set_version(7);
  registration.set_params("params");
  registration.set_baseline_cl(42);
  registration.set_skewbeam_info("info");
  storage_->Put(RegisteredPackageKey("pkg"), registration.SerializeAsString());
  cpp_proto::UncommittedConfigurationPackage stored;
  stored.set_tokens_tag("tags");
  (*stored.mutable_partitions())[5].set_tag("t5");
  storage_->Put(UncommittedPackageKey("pkg", "a"), stored.SerializeAsString());
  storage_->Put(UncommittedPackageKey("pkg", "b"), "\xff garbage");
  storage_->FailGet(UncommittedPackageKey("pkg", ""));
  mirrowax_->PutCookie("cookie");

  auto state = peer_->BuildSyncRequest("pkg", {"a", "b"}, 19);

  // Unreadable stored packages do not fail the build. Their slots are sent without a tokens tag,
  // whereas an unreadable registration or cookie stops the sync, as the build failure cases show.
  ASSERT_EQ(state.status, kOk);
  EXPECT_EQ(state.request.fetch_config_package(), "pkg");
  EXPECT_EQ(state.request.fetch_reason(), FetchReason::FORCE_SYNC);
  EXPECT_EQ(state.request.client_properties().pseudonymous_cookie(), "cookie");
  EXPECT_THAT(state.account_ids, ElementsAre("a", "b"));
  ASSERT_EQ(state.request.application_request_size(), 3);
  const auto& signed_out = state.request.application_request(0);
  EXPECT_EQ(signed_out.scope().version_code(), 7);
  EXPECT_EQ(signed_out.scope().baseline_cl(), 42);
  EXPECT_EQ(signed_out.application_properties(), "params");
  EXPECT_EQ(signed_out.registration_info(), "info");
  EXPECT_FALSE(signed_out.has_tokens_tag());
  const auto& account_a = state.request.application_request(1);
  EXPECT_EQ(account_a.tokens_tag(), "tags");
  // The map key 5 of the stored partition becomes the id of the tag in the request.
  ASSERT_EQ(account_a.param_partition_tag_size(), 1);
  EXPECT_EQ(account_a.param_partition_tag(0).id(), 5);
  EXPECT_EQ(account_a.param_partition_tag(0).tag(), "t5");
  // Every slot's key is in the packages map, readable or not.
  EXPECT_EQ(state.packages.size(), 3u);
  EXPECT_EQ(state.packages.at(UncommittedPackageKey("pkg", "a")).tokens_tag(),
            "tags");
  EXPECT_EQ(
      logger_->Count(Logger::kError,
                     "Corrupt package at key: uncommitted_packages/pkg/b"),
      1);
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Storage read failed for key: "
                           "uncommitted_packages/pkg/"),
            1);
  // After the failed read the slot starts from a new package, so the same key gets both an error
  // line and this info line.
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "Creating a new package for key: "
                           "uncommitted_packages/pkg/"),
            1);
}

// Failures while building the request: reported at once with sync time 0,
// one SYNC event, no request, and the core free for the next sync.
struct BuildFailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the cases must not capture; they get the fakes as
  // arguments.
  void (*arrange)(testing::FakeStorage*, testing::FakeMirrowax*);
  VantarelStatus status;
  friend void PrintTo(const BuildFailureCase& c, std::ostream* os) {
    *os << c.name;
  }
};

class BuildFailureTest
    : public SyncTest,
      public ::testing::WithParamInterface<BuildFailureCase> {};

TEST_P(BuildFailureTest, ReportsStatusWithoutRequest) {
  GetParam().arrange(storage_, mirrowax_);
  core_->SyncNowIfStale(recorder_.Callback(1));

  ASSERT_EQ(recorder_.calls().size(), 1u);
  EXPECT_EQ(recorder_.calls()[0].result.status, GetParam().status);
  EXPECT_EQ(recorder_.calls()[0].result.sync_time, 0);
  EXPECT_THAT(http_->requests(), IsEmpty());
  EXPECT_EQ(SyncEvents().size(), 1u);
  // If the flag stayed set after a failure, later syncs would wait for a sync that never ends.
  EXPECT_FALSE(peer_->SyncInFlight());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildFailureTest,
    ::testing::Values(
        BuildFailureCase{"NoRegistration",
                         [](testing::FakeStorage*, testing::FakeMirrowax*) {},
                         NoRegistrationInfo},
        BuildFailureCase{
            "CookieUnreadable",
            [](testing::FakeStorage* storage, testing::FakeMirrowax* mirrowax) {
              // A registration has to be present here, or the case could not be told from
              // NoRegistration.
              storage->Put(RegisteredPackageKey("pkg"), "\n\3pkg");
              mirrowax->FailGet(true);
            },
            MirrowaxGetCookieFailedError},
        BuildFailureCase{
            "RegistrationUnreadable",
            [](testing::FakeStorage* storage, testing::FakeMirrowax*) {
              storage->Put(RegisteredPackageKey("pkg"), "\n\3pkg");
              // The key exists but its read fails, which must give FileReadError and not the
              // NoRegistrationInfo of an empty store.
              storage->FailGet(RegisteredPackageKey("pkg"));
            },
            FileReadError}),
    [](const auto& info) { return std::string(info.param.name); });

// The second call sends nothing and is put on the scheduler with a delay of 3 seconds. Completing
// the first sync runs callback 1 only; callback 2 stays pending with the queued sync.
TEST_F(SyncTest, SecondDueSyncWaitsForTheOneInFlight) {
  PutRegistration("pkg", {});
  core_->SyncNowIfStale(recorder_.Callback(1));
  core_->SyncNowIfStale(recorder_.Callback(2));
  EXPECT_EQ(http_->requests().size(), 1u);
  EXPECT_THAT(recorder_.calls(), IsEmpty());
  EXPECT_EQ(scheduler_->SecondsUntil("VantarelQueuedSync"), 3);

  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_THAT(recorder_.ids(), ElementsAre(1));
}

class OrphanCleanupTest : public SyncTest {
 protected:
  // One registered package and one account, so the wanted keys are those of pkg for the signed-out
  // slot and for account a.
  void SetUp() override {
    PutRegistration("pkg", {});
    http_->SetAccountIds({"a"});
  }
  // Covers both kinds of orphan: a registered package for an account that is no longer present,
  // and a package with no registration.
  void PutOrphans() {
    storage_->Put(UncommittedPackageKey("pkg", "gone"), "\n\3pkg");
    storage_->Put(UncommittedPackageKey("unregistered", ""), "\n\3pkg");
  }
  // True only when both orphans are gone. A false result therefore means that at least one is
  // left, not that both are.
  bool OrphansRemoved() {
    return !storage_->Contains(UncommittedPackageKey("pkg", "gone")) &&
           !storage_->Contains(UncommittedPackageKey("unregistered", ""));
  }
  // Counts over the whole test, so the expected number grows with each clean-up. The line is
  // logged even when there was nothing to remove.
  int CleanupLines() {
    return logger_->Count(Logger::kInfo, "PerformSync: Removed orphaned data.");
  }
};

TEST_F(OrphanCleanupTest, PeriodicSyncRemovesOrphansKeepsWantedKeys) {
  storage_->Put(UncommittedPackageKey("pkg", "a"), "\n\3pkg");
  PutOrphans();
  core_->SyncNowIfStale(recorder_.Callback(1));  // Never synced: periodic.
  EXPECT_TRUE(OrphansRemoved());
  EXPECT_TRUE(storage_->Contains(UncommittedPackageKey("pkg", "a")));
  EXPECT_EQ(CleanupLines(), 1);
}

// The week is counted strictly from the last clean-up. With the first sync at time T, the one at
// T+604800 leaves the orphans in place and the one at T+604801 removes them.
TEST_F(OrphanCleanupTest, RunsAtMostOncePerWeekAndOnlyOnPeriodicSyncs) {
  core_->SyncNowIfStale(recorder_.Callback(1));
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_EQ(CleanupLines(), 1);

  PutOrphans();
  // A forced sync does not clean up, whatever the time since the last one.
  core_->ForceSync(recorder_.Callback(2));
  ASSERT_TRUE(http_->CompleteNext(503));  // Last sync stays at the start.
  EXPECT_FALSE(OrphansRemoved());

  clock_->Advance(absl::Seconds(604800));
  core_->SyncNowIfStale(recorder_.Callback(3));
  // The failure is needed: a successful sync would move the last sync time forward, and the sync
  // one second later would not be due. It also ends the sync in flight, so the next call is not
  // queued.
  ASSERT_TRUE(http_->CompleteNext(503));
  EXPECT_EQ(PostedRequests().back().fetch_reason(), FetchReason::PERIODIC);
  EXPECT_FALSE(OrphansRemoved());

  clock_->Advance(absl::Seconds(1));
  core_->SyncNowIfStale(recorder_.Callback(4));
  // The fourth request has had no response yet, so the clean-up belongs to the start of the sync
  // and does not depend on its outcome.
  EXPECT_TRUE(OrphansRemoved());
  EXPECT_EQ(CleanupLines(), 2);
}

TEST_F(OrphanCleanupTest, FailedRegistrationReadIsRetriedNextTime) {
  storage_->Put(RegisteredPackageKey("pkg"), "");
  EXPECT_FALSE(peer_->RemoveOrphanedData({"a"}));
  EXPECT_EQ(logger_->Count(Logger::kWarning,
                           "Failed to read existing registrations when "
                           "deleting orphaned data"),
            1);

  // A failed SetAll is not recorded either: the next periodic sync tries
  // again.
  PutRegistration("pkg", {});
  // The orphans must be stored before writes are made to fail.
  PutOrphans();
  storage_->FailWrites(true);
  core_->SyncNowIfStale(recorder_.Callback(1));
  // The 503 leaves the store without a last sync time, so the next call is periodic again and
  // reaches the clean-up.
  ASSERT_TRUE(http_->CompleteNext(503));
  storage_->FailWrites(false);
  EXPECT_EQ(CleanupLines(), 0);
  core_->SyncNowIfStale(recorder_.Callback(2));
  EXPECT_TRUE(OrphansRemoved());
}

// A whole round: a registration queues a sync, the scheduler runs it, the
// response is applied, and the snapshot reads back.
TEST_F(SyncTest, RegisteredPackageSyncsAndItsSnapshotReadsBack) {
  auto registration = std::make_unique<cpp_proto::RegistrationInfo>();
  registration->set_config_package("pkg");
  registration->set_version(2);
  // Starts as Error so that kOk can only come from the callback having run.
  VantarelStatus registered = Error;
  core_->RegisterPackage(std::move(registration),
                         [&](VantarelStatus status) { registered = status; });
  ASSERT_EQ(registered, kOk);
  EXPECT_THAT(http_->requests(), IsEmpty());

  // Registration only queues the sync; the request goes out once the 3 second delay has passed.
  scheduler_->AdvanceSeconds(3);
  ASSERT_EQ(http_->requests().size(), 1u);
  const auto sent = PostedRequests()[0];
  EXPECT_EQ(sent.fetch_config_package(), "pkg");
  ASSERT_EQ(sent.application_request_size(), 1);
  EXPECT_EQ(sent.application_request(0).scope().version_code(), 2);

  skewbeam::ExperimentsAndConfigsResponse response;
  response.set_pseudonymous_cookie("cookie");
  auto* answer = response.add_application_response();
  answer->mutable_scope()->set_config_package("pkg");
  answer->mutable_scope()->set_version_code(2);
  // Matches the signed-out slot of the request, which is why the snapshot below is read with an
  // empty account.
  answer->mutable_scope()->mutable_device_account()->set_auth_token_index(-1);
  auto* partition = answer->add_param_partition();
  partition->mutable_param_partition_tag()->set_id(1);
  auto* param = partition->add_param();
  param->set_name("flag");
  param->set_int_value(7);
  param->set_value_type(skewbeam::Param::INT_VALUE);
  ASSERT_TRUE(CompleteWith(response));
  EXPECT_EQ(mirrowax_->cookie(), "cookie");
  EXPECT_NE(core_->GetLastSync(), TimePointMicros::min());

  // The callback captures locals by reference and the checks follow directly, so this also
  // requires the snapshot to be delivered before GetConfigurationSnapshot returns.
  VantarelStatus read = Error;
  cpp_proto::ConfigurationPackage snapshot;
  core_->GetConfigurationSnapshot(
      "pkg", "",
      [&](VantarelStatus status, cpp_proto::ConfigurationPackage package) {
        read = status;
        snapshot = std::move(package);
      });
  ASSERT_EQ(read, kOk);
  EXPECT_EQ(snapshot.name(), "pkg");
  ASSERT_EQ(snapshot.flags().count("flag"), 1u);
  // The int_value of 7 from the response is read back through long_value.
  EXPECT_EQ(snapshot.flags().at("flag").long_value(), 7u);
  EXPECT_THAT(snapshot.snapshot_token(), StartsWith("pkg::"));
  // Nothing further is due.
  core_->SyncNowIfStale(recorder_.Callback(1));
  EXPECT_EQ(http_->requests().size(), 1u);
  // The one call comes from the sync that was not due, which calls back at once; the request count
  // stays at 1.
  EXPECT_EQ(recorder_.calls().size(), 1u);
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
