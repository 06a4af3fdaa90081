// Tests of the sync response handling: what is applied and stored, the
// cookie, the last-sync time, failures, Retry-After and telemetry.
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using skewbeam::ApplicationResponse;
using skewbeam::ExperimentsAndConfigsResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using SyncEvent = LogBuilder::VantarelLogEvent;
using SingleSync =
    ::wireless_halvern_kest_kestlog::vantarel::SkewbeamSingleSync;
using SyncInfo = ::wireless_halvern_kest_kestlog::vantarel::SkewbeamSyncInfo;

// The values carry the index, so a test can tell which answer landed in a snapshot: slot 0 gives
// "exp-0" and the signed-out slot "exp--1". The response owns the returned answer.
ApplicationResponse* AddAnswer(ExperimentsAndConfigsResponse* response,
                               const std::string& package, int index) {
  ApplicationResponse* answer = response->add_application_response();
  answer->mutable_scope()->set_config_package(package);
  answer->mutable_scope()->set_version_code(3);
  answer->mutable_scope()->mutable_device_account()->set_auth_token_index(
      index);
  answer->set_experiment_token(absl::StrCat("exp-", index));
  answer->set_server_trigger_token(absl::StrCat("trig-", index));
  answer->set_tokens_tag(absl::StrCat("tags-", index));
  return answer;
}

// StartSync leaves one request waiting at the fake HTTP client. A test then completes it with the
// response it wants and checks storage through Stored and the callback through OnlyResult.
class SyncResponseTest : public VantarelImplTest {
 protected:
  // Starts a sync of "pkg" for `accounts` (sub-second start time, so that
  // the whole-second rounding of the stored time shows).
  void StartSync(std::vector<std::string> accounts = {"a", "b"}) {
    // Needed before the sync, because a request has entries for registered packages only.
    PutRegistration("pkg", {});
    http_->SetAccountIds(std::move(accounts));
    clock_->SetTime(absl::FromUnixMillis(1700000000250));
    // No last sync is stored yet, so this one counts as due and goes out as PERIODIC.
    core_->SyncNowIfStale(recorder_.Callback(1));
    // A failed ASSERT in a helper leaves only the helper; the test that called it carries on.
    ASSERT_EQ(http_->pending(), 1);
    // Time passes before the answer, so that the start and the completion differ. A sync time
    // taken at completion would end in 290000 microseconds instead of 250000.
    clock_->Advance(absl::Milliseconds(40));
  }
  // Reports only a value that does not parse. An empty value parses into an empty message, so the
  // tests check fields as well.
  cpp_proto::UncommittedConfigurationPackage Stored(
      const std::string& account, const std::string& package = "pkg") {
    cpp_proto::UncommittedConfigurationPackage stored;
    EXPECT_TRUE(stored.ParseFromString(
        storage_->Value(UncommittedPackageKey(package, account))));
    return stored;
  }
  // EXPECT does not stop the test, hence the second check before the first element is read.
  SyncResult OnlyResult() {
    EXPECT_EQ(recorder_.calls().size(), 1u);
    return recorder_.calls().empty() ? SyncResult{}
                                     : recorder_.calls()[0].result;
  }
  // The start time set in StartSync, in microseconds.
  static constexpr int64_t kStartMicros = 1700000000250000;
};

TEST_F(SyncResponseTest, AppliesAnswersPerAccountSlotAndWritesBackTheRest) {
  cpp_proto::UncommittedConfigurationPackage earlier;
  earlier.set_name("pkg");
  earlier.set_experiment_token("old");
  // Stored before the sync starts, because the packages are read while the request is built. The
  // answer for slot 1 is skipped below, so these bytes must come back unchanged.
  storage_->Put(UncommittedPackageKey("pkg", "b"), earlier.SerializeAsString());
  StartSync();
  mirrowax_->PutCookie("");

  ExperimentsAndConfigsResponse response;
  response.set_server_configuration_version(99);
  response.set_pseudonymous_cookie("new-cookie");
  AddAnswer(&response, "pkg", -1);
  AddAnswer(&response, "pkg", 0);
  AddAnswer(&response, "pkg", 1);    // Invalid token: skipped.
  AddAnswer(&response, "pkg", 2);    // Out of bounds: skipped.
  AddAnswer(&response, "other", 0);  // Not requested: created.
  // Invalidates account "b". The bounds are checked before this list, so index 2 is logged as out
  // of bounds and index 1 as an invalid token.
  response.add_invalid_auth_token_index(1);
  ASSERT_TRUE(CompleteWith(response));

  EXPECT_EQ(OnlyResult().status, kOk);
  EXPECT_EQ(OnlyResult().sync_time, kStartMicros);
  const auto account_a = Stored("a");
  EXPECT_EQ(account_a.name(), "pkg");
  EXPECT_EQ(account_a.account_id(), "a");
  EXPECT_EQ(account_a.version(), 3);
  EXPECT_EQ(account_a.experiment_token(), "exp-0");
  EXPECT_EQ(account_a.tokens_tag(), "tags-0");
  EXPECT_EQ(account_a.server_trigger_token(), "trig-0");
  EXPECT_EQ(account_a.server_configuration_version(), 99);
  EXPECT_EQ(account_a.mirrowax_cookie(), "new-cookie");
  EXPECT_EQ(account_a.num_accounts(), 2);
  // Only the part that names the package and the account is checked.
  EXPECT_THAT(account_a.snapshot_token(), StartsWith("pkg:a:"));
  const auto signed_out = Stored("");
  EXPECT_EQ(signed_out.experiment_token(), "exp--1");
  // An answered signed-out snapshot has its empty account id set explicitly, unlike a package that
  // was never answered.
  EXPECT_TRUE(signed_out.has_account_id());
  EXPECT_EQ(signed_out.account_id(), "");
  // Compared as bytes, so that a field set by mistake on the skipped account, such as the account
  // count, would show too.
  EXPECT_EQ(Stored("b").SerializeAsString(), earlier.SerializeAsString());
  EXPECT_EQ(Stored("a", "other").experiment_token(), "exp-0");
  cpp_proto::Accounts accounts;
  ASSERT_TRUE(accounts.ParseFromString(storage_->Value("account_ids")));
  // "b" is listed although its token was invalid. The list holds all accounts of the request;
  // without "b" in it, the next check would take it for a new user.
  EXPECT_THAT(accounts.id(), ElementsAre("a", "b"));
  EXPECT_THAT(mirrowax_->set_calls(), ElementsAre("new-cookie"));
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "ApplySyncResponse: Invalid token for auth index 1 "
                           "(account: b)"),
            1);
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "ApplySyncResponse: Out of bounds auth index"),
            1);
  // In memory at full precision, stored in whole seconds.
  EXPECT_EQ(core_->GetLastSync().time_since_epoch().count(), kStartMicros);
  EXPECT_EQ(storage_->Value("last_sync"), "1700000000");
  EXPECT_FALSE(peer_->SyncInFlight());
  EXPECT_EQ(recorder_.calls()[0].thread, std::this_thread::get_id());
}

// The cookie a snapshot records and whether it is written to the store.
struct CookieCase {
  // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* name;
  const char* sent;      // nullptr: none stored.
  const char* returned;  // nullptr: the field is absent.
  const char* recorded;  // nullptr: the field stays unset.
  // The exact writes expected at the cookie store; an empty list means that it must not be
  // touched.
  std::vector<std::string> set_calls;
  // Lets a failing case print its name instead of the raw bytes of the struct.
  friend void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }
};

class CookieTest : public SyncResponseTest,
                   public ::testing::WithParamInterface<CookieCase> {};

TEST_P(CookieTest, RecordsAndStoresCookie) {
  const CookieCase& c = GetParam();
  // Has to come before StartSync: the request reads the cookie, and that value is what the
  // response handler later knows as the sent one.
  if (c.sent != nullptr) mirrowax_->PutCookie(c.sent);
  // An explicitly empty list, not the default accounts, so the signed-out snapshot is the only one
  // in play.
  StartSync({});
  ExperimentsAndConfigsResponse response;
  if (c.returned != nullptr) response.set_pseudonymous_cookie(c.returned);
  AddAnswer(&response, "pkg", -1);
  ASSERT_TRUE(CompleteWith(response));

  const auto stored = Stored("");
  // Presence is checked apart from the value, because an unset field also reads as an empty
  // string.
  EXPECT_EQ(stored.has_mirrowax_cookie(), c.recorded != nullptr);
  if (c.recorded != nullptr) {
    EXPECT_EQ(stored.mirrowax_cookie(), c.recorded);
  }
  EXPECT_EQ(mirrowax_->set_calls(), c.set_calls);
  EXPECT_EQ(OnlyResult().status, kOk);
}

// The response field's presence decides what is recorded, its content what is stored. An empty
// cookie that is present replaces "sent" in the snapshot but is not written to the store; an
// absent one leaves "sent" recorded.
INSTANTIATE_TEST_SUITE_P(
    Cases, CookieTest,
    ::testing::Values(
        CookieCase{"EmptyReturnedClearsRecordedCookie", "sent", "", "", {}},
        CookieCase{"AbsentKeepsSentCookie", "sent", nullptr, "sent", {}},
        CookieCase{"NeitherLeavesFieldUnset", nullptr, nullptr, nullptr, {}},
        CookieCase{
            "ReturnedIsRecordedAndStored", "sent", "new", "new", {"new"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Failed syncs: the status reported, and what reached storage.
struct FailureCase {
  const char* name;
  int status_code;
  bool garbled_body;
  bool fail_writes;
  bool fail_set_cookie;
  VantarelStatus status;
  // Covers the snapshot and the account list together, because both go to storage in one SetAll.
  bool packages_written;
  bool cookie_written;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailureTest : public SyncResponseTest,
                    public ::testing::WithParamInterface<FailureCase> {};

// Each case breaks one or two steps of the response handling and checks that the others still did
// their part, that no last-sync time is recorded and that the core is free again.
TEST_P(FailureTest, ReportsAndKeepsLastSync) {
  const FailureCase& c = GetParam();
  StartSync();
  // The faults are switched on after the request went out, so that they hit only the handling of
  // the response.
  storage_->FailWrites(c.fail_writes);
  mirrowax_->FailSet(c.fail_set_cookie);
  ExperimentsAndConfigsResponse response;
  response.set_pseudonymous_cookie("new");
  AddAnswer(&response, "pkg", 0);
  std::string body = response.SerializeAsString();
  // A length that runs past the end: the parser fails after reading part.
  if (c.garbled_body) body += "\x0a\x7f";
  ASSERT_TRUE(http_->CompleteNext(c.status_code, body));

  EXPECT_EQ(OnlyResult().status, c.status);
  // A sync that was sent reports its start time even when it fails; only the early exits of
  // PerformSync report zero.
  EXPECT_EQ(OnlyResult().sync_time, kStartMicros);
  EXPECT_EQ(storage_->Contains(UncommittedPackageKey("pkg", "a")),
            c.packages_written);
  EXPECT_EQ(storage_->Contains("account_ids"), c.packages_written);
  // The cookie is written even after the snapshots could not be saved, so a storage failure alone
  // still leaves "new" here.
  EXPECT_EQ(mirrowax_->cookie(), c.cookie_written ? "new" : "");
  EXPECT_FALSE(storage_->Contains("last_sync"));
  // With no last sync known, the next check finds a sync due.
  EXPECT_EQ(core_->GetLastSync(), TimePointMicros::min());
  EXPECT_FALSE(peer_->SyncInFlight());
}

// When both writes fail, the cookie error is the one reported: it returns before the status of the
// save is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(FailureCase{"ServerError", 503, false, false, false,
                                  Error, false, false},
                      FailureCase{"GarbledBody", 200, true, false, false, Error,
                                  false, false},
                      FailureCase{"StorageWriteFails", 200, false, true, false,
                                  FileWriteError, false, true},
                      FailureCase{"CookieWriteFails", 200, false, false, true,
                                  MirrowaxSetCookieFailedError, true, false},
                      FailureCase{"BothWritesFail", 200, false, true, true,
                                  MirrowaxSetCookieFailedError, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncResponseTest, FailureLogLines) {
  StartSync();
  ASSERT_TRUE(http_->CompleteNext(503));
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Sync: Failed to sync response has status 503"),
            1);
  // The failed sync has freed the core, so this one is posted at once and can be completed below.
  core_->ForceSync(recorder_.Callback(2));
  storage_->FailWrites(true);
  // An empty body parses as an empty response. The packages read for the request and the account
  // list are still written back, which is what fails here.
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Sync: Failed to save configuration updates"),
            1);
}

// The storage's file replaced after a failure: the core's view of the last
// sync goes with it.
TEST_F(SyncResponseTest, StorageResetDropsTheLastSyncTime) {
  StartSync();
  ExperimentsAndConfigsResponse response;
  AddAnswer(&response, "pkg", 0);
  ASSERT_TRUE(CompleteWith(response));
  ASSERT_EQ(OnlyResult().status, kOk);
  // The control for the check after the reset: the last sync is 40 ms old and the accounts are the
  // same, so nothing is due.
  EXPECT_EQ(peer_->ShouldSync({"a", "b"}, 0), std::make_pair(false, 0));

  // The file is replaced: nothing of it is left, the cache goes too.
  for (const auto& [key, value] : storage_->Contents()) storage_->Put(key, "");
  // Empty storage alone would not be noticed, because the last-sync time is also held in memory.
  // This call drops it.
  core_->OnStorageReset();
  EXPECT_EQ(core_->GetLastSync(), TimePointMicros::min());
  // The same question now gets PERIODIC, because no last sync is known.
  EXPECT_EQ(peer_->ShouldSync({"a", "b"}, 0), std::make_pair(true, 1));
}

TEST_F(SyncResponseTest, ResetWhileTheAnswerIsSavedFailsTheSync) {
  StartSync();
  // Another thread's failed call replaced the file just after the save.
  storage_->SetWriteHook([this] { core_->OnStorageReset(); });
  ExperimentsAndConfigsResponse response;
  AddAnswer(&response, "pkg", 0);
  ASSERT_TRUE(CompleteWith(response));
  storage_->SetWriteHook(nullptr);
  // The write itself succeeded; only the changed reset count turns the result into an error.
  EXPECT_EQ(OnlyResult().status, FileWriteError);
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Sync: Storage was reset while saving the response"),
            1);
  EXPECT_FALSE(storage_->Contains(std::string(kLastSyncKey)));
  EXPECT_EQ(core_->GetLastSync(), TimePointMicros::min());
}

TEST(ParseRetryAfterTest, AcceptsOnlyDigitsAndClamps) {
  struct Case {
    HTTPHeaders headers;
    // -1 means that no retry is scheduled.
    int seconds;
  };
  // The twenty nines stop adding up at 99999, the first value above 86400, and clamp to 86400.
  // Leading zeros keep the sum at 0 until "120" is reached, so a long but small number is not
  // clamped. One character that is no digit, even a space or a sign, rejects the whole value, and
  // the header name must match in case.
  const Case cases[] = {
      {{{"Retry-After", "120"}}, 120},
      {{{"Retry-After", "5"}}, 60},
      {{{"Retry-After", "0"}}, 60},
      {{{"Retry-After", "60"}}, 60},
      {{{"Retry-After", "86400"}}, 86400},
      {{{"Retry-After", "100000"}}, 86400},
      {{{"Retry-After", "99999999999999999999"}}, 86400},
      {{{"Retry-After", "0000000000000000000120"}}, 120},
      {{{"Retry-After", "12a"}}, -1},
      {{{"Retry-After", "+120"}}, -1},
      {{{"Retry-After", "-120"}}, -1},
      {{{"Retry-After", " 120"}}, -1},
      {{{"Retry-After", "120 "}}, -1},
      {{{"Retry-After", ""}}, -1},
      {{{"retry-after", "120"}}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) {
    // The streamed header value tells which case failed, as the cases have no names.
    EXPECT_EQ(
        VantarelImplPeer::ParseRetryAfter(HTTPResponse(200, "", c.headers)),
        c.seconds)
        << (c.headers.empty() ? "(none)" : c.headers.begin()->second);
  }
}

TEST_F(SyncResponseTest, RetryAfterIsHonouredWhateverTheStatus) {
  StartSync();
  // The header is read after the status has been dealt with and does not depend on it, so a failed
  // sync schedules a retry as well.
  ASSERT_TRUE(http_->CompleteNext(503, "", {{"Retry-After", "300"}}));
  EXPECT_EQ(OnlyResult().status, Error);
  EXPECT_EQ(scheduler_->SecondsUntil("VantarelRetryAfter"), 300);
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "ScheduleRetry: scheduled sync in 300 seconds."),
            1);

  // The retry syncs with RETRY_AFTER though the interval has not passed.
  scheduler_->AdvanceSeconds(300);
  ASSERT_EQ(http_->requests().size(), 2u);
  // RETRY_AFTER is not among the reasons that ShouldSync weighs against the last sync, so it
  // reaches the server unchanged.
  EXPECT_EQ(PostedRequests()[1].fetch_reason(),
            skewbeam::FetchReason::RETRY_AFTER);
  // The retry's own response is handled like any other, so its header schedules the next retry.
  ASSERT_TRUE(http_->CompleteNext(200, "", {{"Retry-After", "120"}}));
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "ScheduleRetry: retry synced with statusOk"),
            1);
  EXPECT_EQ(scheduler_->SecondsUntil("VantarelRetryAfter"), 120);
}

TEST_F(SyncResponseTest, CallbackThatSyncsFindsCoreFree) {
  PutRegistration("pkg", {});
  // The callback runs inside the completion. The flag must be cleared before it, or the sync it
  // starts would be queued and only one request would show below.
  core_->ForceSync([this](SyncResult) {
    EXPECT_FALSE(peer_->SyncInFlight());
    core_->ForceSync(recorder_.Callback(2));
  });
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_EQ(http_->requests().size(), 2u);  // Sent, not queued.
  EXPECT_FALSE(peer_->Queued().pending);
}

TEST_F(SyncResponseTest, CallbacksRunOnTheCompletionThread) {
  StartSync();
  std::thread::id completion_thread;
  // Captures the test's locals by reference, which works because the thread is joined before they
  // are read or go out of scope.
  std::thread network([&] {
    completion_thread = std::this_thread::get_id();
    http_->CompleteNext(200);
  });
  network.join();
  // Stops the test here if no callback ran, before the first call is read.
  ASSERT_EQ(recorder_.calls().size(), 1u);
  EXPECT_EQ(recorder_.calls()[0].thread, completion_thread);
}

// Starts with partitions 1, 2 and 3, then replaces 2 and 3, deletes 1, deletes the unknown 4 and
// sends an update without a tag. Partitions 0, 2 and 3 must remain.
TEST(ApplyParamPartitionsTest, ReplacesAndDeletesPartitions) {
  cpp_proto::UncommittedConfigurationPackage package;
  auto& partitions = *package.mutable_partitions();
  (*partitions[1].mutable_params())["keep"].set_int_value(1);
  (*partitions[2].mutable_params())["old"].set_int_value(1);
  (*partitions[3].mutable_params())["old"].set_int_value(1);

  ApplicationResponse answer;
  // Returns the update so that the caller can add params to it; the answer owns it.
  auto add = [&answer](int64_t id, skewbeam::ParamPartition::UpdateType type) {
    skewbeam::ParamPartition* update = answer.add_param_partition();
    update->mutable_param_partition_tag()->set_id(id);
    update->mutable_param_partition_tag()->set_tag(absl::StrCat("tag-", id));
    update->set_update_type(type);
    return update;
  };
  // Replaced: a later param of the same name wins.
  auto* replaced = add(2, skewbeam::ParamPartition::REPLACE);
  auto* first = replaced->add_param();
  first->set_name("x");
  first->set_int_value(1);
  auto* second = replaced->add_param();
  second->set_name("x");
  second->set_int_value(2);
  add(3, skewbeam::ParamPartition::REPLACE);  // No params: emptied.
  // A deletion only erases the partition, so the param it carries must leave no trace.
  add(1, skewbeam::ParamPartition::DELETE)->add_param()->set_name("ignored");
  add(4, skewbeam::ParamPartition::DELETE);  // Created from the tag, removed.
  answer.add_param_partition();              // No tag: partition 0, replaced.

  VantarelImplPeer::ApplyParamPartitions(&answer, &package);

  ASSERT_EQ(partitions.size(), 3u);
  EXPECT_EQ(partitions.at(2).tag(), "tag-2");
  // Params are keyed by name, so the two called "x" share one entry and the later value, 2, stays.
  // The earlier "old" is gone because a replacement clears the partition first.
  ASSERT_EQ(partitions.at(2).params().size(), 1u);
  EXPECT_EQ(partitions.at(2).params().at("x").int_value(), 2);
  EXPECT_EQ(partitions.at(3).tag(), "tag-3");
  EXPECT_TRUE(partitions.at(3).params().empty());
  // The tag is set for every update, even when it is empty, so it counts as present here.
  EXPECT_TRUE(partitions.at(0).has_tag());
  EXPECT_TRUE(partitions.at(0).params().empty());
}

// Telemetry of a sync: one SYNC event, filled when the response is handled.
struct TelemetryCase {
  const char* name;
  bool force;  // Else periodic (never synced).
  int status_code;
  const char* body;
  bool fail_set_cookie;
  int single_sync_error_type;
  // Expected for the syncs started with SyncNowIfStale, which become PERIODIC, and not for the
  // forced ones.
  bool periodic_info;
  friend void PrintTo(const TelemetryCase& c, std::ostream* os) {
    *os << c.name;
  }
};

class SyncTelemetryTest : public SyncResponseTest,
                          public ::testing::WithParamInterface<TelemetryCase> {
};

// Registers no accounts, so the request is of the LOGGED_OUT type. The failing cookie write is set
// up before the sync because it has no effect until the response is handled.
TEST_P(SyncTelemetryTest, ReportsOneEvent) {
  const TelemetryCase& c = GetParam();
  PutRegistration("pkg", {});
  mirrowax_->FailSet(c.fail_set_cookie);
  if (c.force) {
    core_->ForceSync(recorder_.Callback(1));
  } else {
    core_->SyncNowIfStale(recorder_.Callback(1));
  }
  // Nothing is logged when the request is sent; the half-filled event waits in the pending sync.
  EXPECT_THAT(SyncEvents(), IsEmpty());  // Travels with the request.
  // The whole wait falls between start and response, so the network latency must be exactly 25 ms.
  clock_->Advance(absl::Milliseconds(25));
  ASSERT_TRUE(http_->CompleteNext(c.status_code, c.body));

  const auto events = SyncEvents();
  ASSERT_EQ(events.size(), 1u);
  const SyncInfo& info = events[0].skewbeam_sync_info();
  ASSERT_EQ(info.single_sync_size(), 1);
  EXPECT_EQ(info.single_sync(0).single_sync_error_type(),
            c.single_sync_error_type);
  EXPECT_EQ(info.single_sync(0).request_type(), SingleSync::LOGGED_OUT);
  EXPECT_EQ(info.single_sync(0).network_latency_ms(), 25);
  EXPECT_EQ(events[0].has_periodic_task_info(), c.periodic_info);
  // The error of the whole sync must follow that of its single request: set when there is one,
  // unset otherwise.
  EXPECT_EQ(info.sync_error_type(),
            c.single_sync_error_type == SingleSync::UNSET
                ? SyncInfo::UNSET
                : SyncInfo::A_SYNC_FAILED);
}

ExperimentsAndConfigsResponse CookieResponse() {
  ExperimentsAndConfigsResponse response;
  response.set_pseudonymous_cookie("new");
  return response;
}
// The cases keep bare pointers into this string, so it has to live as long as the program. It is
// passed on as a C string, so the body must not contain a zero byte.
const std::string kCookieBody = CookieResponse().SerializeAsString();

// The two invalid responses get their error in different places: an empty body parses, so its
// error comes from AddSyncResponse, while the garbled one is marked by MarkResponseInvalid. The
// two server errors differ only in how the sync was started, which shows in the periodic info.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncTelemetryTest,
    ::testing::Values(TelemetryCase{"Success", false, 200, kCookieBody.c_str(),
                                    false, SingleSync::UNSET, true},
                      TelemetryCase{"EmptyBody", false, 200, "", false,
                                    SingleSync::RESPONSE_INVALID, true},
                      TelemetryCase{"ServerErrorPeriodic", false, 503, "busy",
                                    false, SingleSync::SERVER_ERROR, true},
                      TelemetryCase{"ServerErrorForced", true, 503, "busy",
                                    false, SingleSync::SERVER_ERROR, false},
                      TelemetryCase{"GarbledBody", false, 200, "\x0a\x7f",
                                    false, SingleSync::RESPONSE_INVALID, true},
                      TelemetryCase{
                          "CookieWriteFails", true, 200, kCookieBody.c_str(),
                          true, SingleSync::SET_PSEUDONYMOUS_ID_FAILED, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantarel
}  // namespace experiments
