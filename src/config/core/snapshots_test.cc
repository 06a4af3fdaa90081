// Tests of configuration snapshots: building the host's package, deltas
// against the committed configuration, committed reads, commits and their
// telemetry.
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/internal_storage.pb.h"
#include "config/core/proto/vantarel_log.pb.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using ::experiments::skewbeam::Param;
using ::google::protobuf::util::MessageDifferencer;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent;

// Runs the core's snapshot, delta, commit and committed-read calls on a prepared storage and
// checks the status, the package, the records left behind and the last telemetry event. Tests
// write records straight into storage_, then call through wrappers that expect the callback to
// have run by the time the call returns. Read failures and commit outcomes are tables run by
// parameterized tests. This constant is the record content for which the tests expect
// CorruptedData, whichever kind of record it is stored as.
constexpr char kGarbage[] = "\x0a\x05zz";

using Uncommitted = cpp_proto::UncommittedConfigurationPackage;
using Package = cpp_proto::ConfigurationPackage;

// This and the helpers below set type and value together, since the conversion goes by value_type
// and would ignore a value set alone.
Param IntParam(int64_t value) {
  Param param;
  param.set_value_type(Param::INT_VALUE);
  param.set_int_value(value);
  return param;
}
Param BoolParam(bool value) {
  Param param;
  param.set_value_type(Param::BOOL_VALUE);
  param.set_bool_value(value);
  return param;
}
Param DoubleParam(double value) {
  Param param;
  param.set_value_type(Param::FLOAT64_VALUE);
  param.set_float64_value(value);
  return param;
}
Param StringParam(const std::string& value) {
  Param param;
  param.set_value_type(Param::STRING_VALUE);
  param.set_string_value(value);
  return param;
}

// A flag in one line of text format ("" for a flag with no value).
std::string Text(const cpp_proto::Flag& flag) {
  return flag.ShortDebugString();
}

// Turns the flags into ordered plain strings so that matchers can compare them and print readable
// differences. A flag without a value maps to "" and still counts as an entry, which keeps it
// distinct from a missing flag.
std::map<std::string, std::string> FlagTexts(const Package& package) {
  std::map<std::string, std::string> texts;
  for (const auto& [name, flag] : package.flags()) texts[name] = Text(flag);
  return texts;
}

// Adds record builders and synchronous wrappers to the base fixture. The wrappers turn each
// callback-style call into a returned status and package.
class SnapshotTest : public VantarelImplTest {
 protected:
  // A snapshot of `token` with one partition holding `params`.
  static Uncommitted Snapshot(const std::string& token,
                              const std::map<std::string, Param>& params) {
    Uncommitted snapshot;
    snapshot.set_snapshot_token(token);
    // Partition 1 is created even when `params` is empty. Tests that need a second partition add
    // it to the returned record.
    auto& stored = *(*snapshot.mutable_partitions())[1].mutable_params();
    for (const auto& [name, param] : params) stored[name] = param;
    return snapshot;
  }

  void PutSnapshot(const std::string& package, const std::string& account,
                   const Uncommitted& snapshot) {
    // Goes around the core, so it acts like a finished sync: the next call sees the new record. A
    // second call for the same package and account replaces the first.
    storage_->Put(UncommittedPackageKey(package, account),
                  snapshot.SerializeAsString());
  }

  std::pair<VantarelStatus, Package> Get(const std::string& package,
                                         const std::string& account) {
    return Answer([&](ConfigurationCallback done) {
      core_->GetConfigurationSnapshot(package, account, std::move(done));
    });
  }
  // `token` is the snapshot the caller claims to hold; flags come back reduced only if it equals
  // the token of the committed package.
  std::pair<VantarelStatus, Package> Delta(const std::string& package,
                                           const std::string& account,
                                           const std::string& token) {
    return Answer([&](ConfigurationCallback done) {
      core_->GetConfigurationSnapshot(package, account, token,
                                      std::move(done));
    });
  }
  std::pair<VantarelStatus, Package> Committed(const std::string& package,
                                               const std::string& account) {
    return Answer([&](ConfigurationCallback done) {
      core_->GetCommittedConfiguration(package, account, std::move(done));
    });
  }
  // Does by hand what Answer does for the others, because this callback carries a status and no
  // package.
  VantarelStatus Commit(const std::string& token) {
    std::optional<VantarelStatus> status;
    core_->CommitConfiguration(token,
                               [&status](VantarelStatus s) { status = s; });
    EXPECT_TRUE(status.has_value()) << "callback not called at once";
    // Error is a filler that no test here expects, so a missing callback also fails the caller's
    // status check.
    return status.value_or(Error);
  }

  // The last telemetry event, which must carry `code`.
  VantarelLogEvent LastEvent(int code) {
    // Reads the newest event only, so it must be called right after the operation under test,
    // before another call logs its own.
    const auto events = events_->events();
    VantarelLogEvent event;
    EXPECT_FALSE(events.empty());
    // EXPECT_FALSE records the failure but does not stop, and the fatal ASSERT form cannot be used
    // in a function that returns a value. Without this return, back() would be called on an empty
    // list.
    if (events.empty()) return event;
    EXPECT_EQ(events.back().event_code(), code);
    EXPECT_TRUE(event.ParseFromString(events.back().source_extension()));
    return event;
  }

 private:
  template <typename Call>
  std::pair<VantarelStatus, Package> Answer(Call call) {
    // The lambda captures these locals by reference, which works because the core calls back
    // before `call` returns. The counter catches a second callback, which the optional alone would
    // silently overwrite.
    std::optional<std::pair<VantarelStatus, Package>> answer;
    int calls = 0;
    call([&](VantarelStatus status, Package package) {
      ++calls;
      answer.emplace(status, std::move(package));
    });
    EXPECT_EQ(calls, 1);
    // Falls back to Error with an empty package if no callback came, so the test goes on to report
    // failures instead of reading an empty optional.
    return answer.value_or(std::make_pair(Error, Package()));
  }
};

TEST_F(SnapshotTest, ConvertsEachParamType) {
  PutRegistration("p", {"ls"});
  Param extension;
  extension.set_value_type(Param::EXTENSION_VALUE);
  extension.mutable_extension_value()->set_serialized_value("ext");
  // Has the extension type but no extension value. It must still give a bytes flag, an empty one,
  // and must not be logged as unknown.
  Param no_extension;
  no_extension.set_value_type(Param::EXTENSION_VALUE);
  // Holds a real integer under an unknown type. The 5 must not reach the flag, which shows that
  // the type decides and not the members that happen to be set.
  Param unknown = IntParam(5);
  unknown.set_value_type(Param::UNKNOWN);
  // The flag is named by its key; the param's own name and is_forced are
  // not copied.
  Param named = BoolParam(true);
  named.set_name("other");
  named.set_is_forced(true);
  PutSnapshot("p", "a",
              Snapshot("p:a:1", {{"int", IntParam(-1)},
                                 {"bool", named},
                                 {"double", DoubleParam(2.5)},
                                 {"string", StringParam("s")},
                                 {"ext", extension},
                                 {"no_ext", no_extension},
                                 {"unknown", unknown}}));

  const auto [status, package] = Get("p", "a");

  EXPECT_EQ(status, kOk);
  // -1 appears as 2^64 - 1 because the flag's integer is unsigned. "unknown" is present with no
  // value, not left out.
  EXPECT_THAT(FlagTexts(package),
              UnorderedElementsAre(
                  Pair("int", "long_value: 18446744073709551615"),
                  Pair("bool", "bool_value: true"),
                  Pair("double", "double_value: 2.5"),
                  Pair("string", "string_value: \"s\""),
                  Pair("ext", "bytes_value: \"ext\""),
                  Pair("no_ext", "bytes_value: \"\""),
                  Pair("unknown", "")));
  // Exactly one message: of the seven params only "unknown" fails to convert.
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Invalid or unknown param value from skewbeam"),
            1);
}

TEST_F(SnapshotTest, CopiesPackageFields) {
  PutRegistration("p", {"ls"});
  {
    SCOPED_TRACE("stored record without the optional fields");
    // No field that the package copies is set here, so whatever is present below was set by the
    // build itself.
    Uncommitted bare;
    bare.set_tokens_tag("not handed out");
    PutSnapshot("p", "a", bare);
    const auto [status, package] = Get("p", "a");
    EXPECT_EQ(status, kOk);
    EXPECT_EQ(package.name(), "p");
    EXPECT_EQ(package.account_id(), "a");
    // Always present, holding defaults.
    EXPECT_TRUE(package.has_experiment_token());
    EXPECT_TRUE(package.has_snapshot_token());
    EXPECT_TRUE(package.has_version());
    EXPECT_TRUE(package.has_server_configuration_version());
    EXPECT_TRUE(package.has_server_trigger_token());
    // Only when stored.
    EXPECT_FALSE(package.has_mirrowax_cookie());
    EXPECT_FALSE(package.has_num_accounts());
  }
  {
    SCOPED_TRACE("full record");
    Uncommitted stored = Snapshot("p:a:7", {});
    // The record's own name and account differ from the key it is stored under; the package must
    // carry those of the request.
    stored.set_name("ignored");
    stored.set_account_id("ignored");
    stored.set_version(3);
    stored.set_experiment_token("et");
    stored.set_server_configuration_version(42);
    stored.set_server_trigger_token("tt");
    // Set but empty: the check below on has_mirrowax_cookie shows that it is copied for being
    // present, not for having content.
    stored.set_mirrowax_cookie("");
    stored.set_num_accounts(2);
    stored.set_tokens_tag("not handed out");
    // Two partitions with a parameter of one name: the higher id wins.
    (*(*stored.mutable_partitions())[9].mutable_params())["f"] = IntParam(9);
    (*(*stored.mutable_partitions())[1].mutable_params())["f"] = IntParam(1);
    PutSnapshot("p", "a", stored);

    const auto [status, package] = Get("p", "a");
    EXPECT_EQ(status, kOk);
    EXPECT_EQ(package.name(), "p");
    EXPECT_EQ(package.account_id(), "a");
    EXPECT_EQ(package.version(), 3);
    EXPECT_EQ(package.experiment_token(), "et");
    EXPECT_EQ(package.snapshot_token(), "p:a:7");
    EXPECT_EQ(package.server_configuration_version(), 42);
    EXPECT_EQ(package.server_trigger_token(), "tt");
    EXPECT_TRUE(package.has_mirrowax_cookie());
    EXPECT_EQ(package.num_accounts(), 2);
    // Partition 9 was added before partition 1, so a build that simply followed the order of
    // insertion would end with 1.
    EXPECT_THAT(FlagTexts(package), ElementsAre(Pair("f", "long_value: 9")));
  }
  // Describes the second call, the latest one logged. This form takes no token and reports no
  // serving version, so both fields must be absent, not empty or -1.
  const VantarelLogEvent event =
      LastEvent(VantarelLogEvent::GET_CONFIG_SNAPSHOT);
  EXPECT_EQ(event.application_info().package_name(), "p");
  EXPECT_EQ(event.application_info().user(), "a");
  EXPECT_FALSE(event.application_info().has_commit_token());
  EXPECT_FALSE(event.application_info().has_serving_version());
  EXPECT_TRUE(event.application_info().has_operation_execution_ms());
  EXPECT_FALSE(event.has_vantarel_api_error_info());
}

// One way in which building the latest snapshot can fail, with the status and telemetry code that
// both call forms must report for it.
struct ReadFailureCase {
  // GoogleTest finds this overload through the argument's type and prints the case by name instead
  // of as raw bytes.
  friend void PrintTo(const ReadFailureCase& c, std::ostream* os) {
    *os << c.name;
  }

  const char* name;
  // Each of these gets a registration, so a case can have none at all or only one for another
  // package.
  std::vector<std::string> registered;
  const char* snapshot;  // stored under p/a; nullptr: none
  // Storage keys whose reads fail although the records were put there.
  std::vector<std::string> failing_gets;
  VantarelStatus want;
  // Compared with the error code in the events of both the plain and the delta form.
  int want_error_code;
};

class SnapshotReadFailureTest
    : public SnapshotTest,
      public ::testing::WithParamInterface<ReadFailureCase> {};

// Both forms report a failure to build the latest snapshot with its own
// status and an empty package.
TEST_P(SnapshotReadFailureTest, BothFormsPassTheStatusOn) {
  // Registrations and the record are stored before reads are made to fail, so a case such as
  // "SnapshotUnreadable" has an intact record behind the failing read.
  const ReadFailureCase& c = GetParam();
  for (const std::string& package : c.registered) {
    PutRegistration(package, {"ls"});
  }
  if (c.snapshot != nullptr) {
    storage_->Put("uncommitted_packages/p/a", c.snapshot);
  }
  for (const std::string& key : c.failing_gets) storage_->FailGet(key);

  // Each event is fetched directly after its call, since the delta call logs a newer one.
  const auto whole = Get("p", "a");
  const VantarelLogEvent whole_event =
      LastEvent(VantarelLogEvent::GET_CONFIG_SNAPSHOT);
  // Nothing is committed, so the delta form gets past the committed read and fails at the same
  // point as the plain form.
  const auto delta = Delta("p", "a", "");
  const VantarelLogEvent delta_event =
      LastEvent(VantarelLogEvent::GET_CONFIG_SNAPSHOT);

  EXPECT_EQ(whole.first, c.want);
  EXPECT_EQ(delta.first, c.want);
  // A size of zero means that no field is set, not even the name, so no half-built package leaves
  // the core.
  EXPECT_EQ(whole.second.ByteSizeLong(), 0u);
  EXPECT_EQ(delta.second.ByteSizeLong(), 0u);
  EXPECT_EQ(whole_event.vantarel_api_error_info().error_code(),
            c.want_error_code);
  EXPECT_EQ(delta_event.vantarel_api_error_info().error_code(),
            c.want_error_code);
  EXPECT_TRUE(delta_event.application_info().has_operation_execution_ms());
  if (c.snapshot != nullptr) {
    // Snapshot reads never delete.
    EXPECT_TRUE(storage_->Contains("uncommitted_packages/p/a"));
  }
}

const char kValidSnapshot[] = "\x42\x05p:a:1";  // snapshot_token "p:a:1"

// The first two cases fail at different places: with nothing registered the registration read
// itself fails, while with only "q" registered it succeeds and the lookup of "p" does not. Both
// store a valid snapshot, so the missing registration must be what decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotReadFailureTest,
    ::testing::ValuesIn(std::vector<ReadFailureCase>{
        {"NothingRegistered", {}, kValidSnapshot, {}, NoRegistrationInfo,
         29503},
        {"PackageNotRegistered", {"q"}, kValidSnapshot, {}, NoRegistrationInfo,
         29503},
        {"NothingSynced", {"p"}, nullptr, {}, NoData, 29511},
        {"SnapshotUnparsable", {"p"}, kGarbage, {}, CorruptedData, 29511},
        {"SnapshotUnreadable", {"p"}, kValidSnapshot,
         {"uncommitted_packages/p/a"}, FileReadError, 29511},
        {"RegistrationsUnreadable", {"p"}, kValidSnapshot,
         {"registered_package/p"}, FileReadError, 29511},
    }));

TEST_F(SnapshotTest, MissingRegistrationsAreLogged) {
  // Nothing is registered, so the read of all registrations fails and the warning is logged once.
  // The returned status is covered by the table above.
  Get("p", "a");
  EXPECT_EQ(logger_->Count(Logger::kWarning,
                           "Failed to read existing registrations when calling "
                           "GetUncommittedConfiguration"),
            1);
}

TEST_F(SnapshotTest, DeltaHoldsOnlyWhatChanged) {
  PutRegistration("p", {"ls"});
  // Written straight to storage instead of being committed, so it can hold flags chosen to meet
  // each branch of the comparison.
  Package committed;
  committed.set_name("p");
  committed.set_snapshot_token("p:a:1");
  auto& flags = *committed.mutable_flags();
  flags["same"].set_long_value(3);
  flags["changed"].set_long_value(3);
  flags["gone"].set_string_value("x");
  // false here and the integer 0 in the new snapshot read alike, but the type differs, so the flag
  // must count as changed.
  flags["type_changed"].set_bool_value(false);
  flags["now_unknown"].set_long_value(0);
  // The new value is -0.0, which compares equal, so "zero" must be missing from the delta.
  flags["zero"].set_double_value(0.0);
  // NaN never equals itself, so this flag is sent in each delta although its value did not change.
  flags["nan"].set_double_value(std::nan(""));
  storage_->Put("committed_packages/p", committed.SerializeAsString());
  Param unknown;
  unknown.set_value_type(Param::UNKNOWN);
  PutSnapshot("p", "a",
              Snapshot("p:a:2", {{"same", IntParam(3)},
                                 {"changed", IntParam(4)},
                                 {"new", StringParam("n")},
                                 {"type_changed", IntParam(0)},
                                 {"now_unknown", unknown},
                                 {"zero", DoubleParam(-0.0)},
                                 {"nan", DoubleParam(std::nan(""))}}));

  {
    SCOPED_TRACE("committed token");
    const auto [status, delta] = Delta("p", "a", "p:a:1");
    EXPECT_EQ(status, kOk);
    // Of the seven new flags "same" and "zero" drop out, which leaves five, and the committed
    // "gone" comes back as a deleted marker, giving six entries.
    EXPECT_THAT(FlagTexts(delta),
                UnorderedElementsAre(Pair("changed", "long_value: 4"),
                                     Pair("gone", "deleted: true"),
                                     Pair("new", "string_value: \"n\""),
                                     Pair("type_changed", "long_value: 0"),
                                     Pair("now_unknown", ""),
                                     Pair("nan", "double_value: nan")));
    // Everything but the flags is the latest snapshot's.
    EXPECT_EQ(delta.snapshot_token(), "p:a:2");
    EXPECT_EQ(delta.account_id(), "a");
    const VantarelLogEvent event =
        LastEvent(VantarelLogEvent::GET_CONFIG_SNAPSHOT);
    EXPECT_EQ(event.application_info().commit_token(), "p:a:1");
    EXPECT_EQ(event.application_info().user(), "a");
    EXPECT_FALSE(event.has_vantarel_api_error_info());
  }
  // Only the committed token "p:a:1" earns a delta. The latest token, an empty one and an
  // unrelated one all get the full set of seven flags without a marker for "gone".
  for (const char* token : {"p:a:2", "", "other"}) {
    SCOPED_TRACE(token);
    const auto [status, whole] = Delta("p", "a", token);
    EXPECT_EQ(status, kOk);
    EXPECT_EQ(whole.flags_size(), 7);
    EXPECT_EQ(whole.flags().count("gone"), 0u);
  }
}

// The latest snapshot is readable, so the failure can come only from the committed record. It must
// be reported and not replaced by a full snapshot.
TEST_F(SnapshotTest, DeltaWhenCommittedPackageCannotBeRead) {
  PutRegistration("p", {"ls"});
  PutSnapshot("p", "", Snapshot("p::1", {{"f", IntParam(1)}}));
  const struct {
    const char* name;
    bool fail_get;
    VantarelStatus want;
  } kCases[] = {
      {"unreadable", true, FileReadError},
      {"unparsable", false, CorruptedData},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Undoes the failing read of the previous case, which would otherwise hide the parse failure
    // that the second case is about.
    storage_->ClearFailures();
    storage_->Put("committed_packages/p", kGarbage);
    if (c.fail_get) storage_->FailGet("committed_packages/p");

    const auto [status, package] = Delta("p", "", "");

    EXPECT_EQ(status, c.want);
    EXPECT_EQ(package.ByteSizeLong(), 0u);
    const VantarelLogEvent event =
        LastEvent(VantarelLogEvent::GET_CONFIG_SNAPSHOT);
    // Named also when empty; no time.
    EXPECT_EQ(event.application_info().package_name(), "p");
    // The account and the token are empty in this call, so presence is tested here instead of
    // content.
    EXPECT_TRUE(event.application_info().has_user());
    EXPECT_TRUE(event.application_info().has_commit_token());
    EXPECT_FALSE(event.application_info().has_operation_execution_ms());
    EXPECT_EQ(event.vantarel_api_error_info().error_code(), 29511);
    // The delta form leaves a damaged record in place. GetCommittedConfiguration is the call that
    // empties it, as CommittedReads checks.
    EXPECT_TRUE(storage_->Contains("committed_packages/p"));
  }
}

// Follows one package through sync, commit, reads and a newer sync. The steps build on each other,
// so their order matters.
TEST_F(SnapshotTest, CommitRoundTrip) {
  PutRegistration("p", {"ls"});
  Uncommitted stored = Snapshot("p:a:5", {{"kept", IntParam(1)},
                                          {"dropped", BoolParam(true)}});
  stored.set_server_configuration_version(42);
  stored.set_server_trigger_token("tt");
  PutSnapshot("p", "a", stored);
  // Taken before the commit and used as the reference for both the stored record and the later
  // committed read.
  const Package snapshot = Get("p", "a").second;

  // The latest snapshot can be committed, and again.
  EXPECT_EQ(Commit("p:a:5"), kOk);
  // Committing does not use up the token: it stays valid while the stored snapshot carries it.
  EXPECT_EQ(Commit("p:a:5"), kOk);
  Package written;
  ASSERT_TRUE(written.ParseFromString(storage_->Value("committed_packages/p")));
  // Compares the parsed messages and not the bytes, because plain serialization does not promise
  // an order for the entries of the flags map.
  EXPECT_TRUE(MessageDifferencer::Equals(written, snapshot));
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "CommitConfiguration: successfully committed to "
                           "package."),
            2);
  EXPECT_TRUE(peer_->HasCaches());
  {
    const VantarelLogEvent event = LastEvent(VantarelLogEvent::COMMIT_CONFIG);
    EXPECT_EQ(event.application_info().commit_token(), "p:a:5");
    EXPECT_EQ(event.application_info().package_name(), "p");
    EXPECT_EQ(event.application_info().user(), "a");
    // The commit reports the version of the snapshot it wrote, which is 42 here.
    EXPECT_EQ(event.application_info().serving_version(), 42);
    EXPECT_TRUE(event.application_info().has_operation_execution_ms());
    EXPECT_FALSE(event.has_vantarel_api_error_info());
  }

  // Without a new sync, the delta against the commit is empty.
  EXPECT_EQ(Delta("p", "a", "p:a:5").second.flags_size(), 0);

  // The committed package is read whatever the account asked for.
  {
    // "someone" has no snapshot of its own. The call still returns what "a" committed, and the
    // event names the account that asked.
    const auto [status, committed] = Committed("p", "someone");
    EXPECT_EQ(status, kOk);
    EXPECT_TRUE(MessageDifferencer::Equals(committed, snapshot));
    const VantarelLogEvent event =
        LastEvent(VantarelLogEvent::GET_COMMITTED_CONFIGURATION);
    EXPECT_EQ(event.application_info().user(), "someone");
    EXPECT_EQ(event.application_info().serving_version(), 42);
  }

  // A newer sync makes the old token stale and shows what it dropped.
  PutSnapshot("p", "a", Snapshot("p:a:6", {{"kept", IntParam(1)}}));
  // "kept" is unchanged and leaves the delta; "dropped" is no longer in the snapshot and becomes a
  // deleted marker.
  EXPECT_THAT(FlagTexts(Delta("p", "a", "p:a:5").second),
              ElementsAre(Pair("dropped", "deleted: true")));
  // The stored record now carries "p:a:6", so the commit is refused even though this same token
  // was accepted earlier.
  EXPECT_EQ(Commit("p:a:5"), StaleSnapshotToken);
}

// One commit attempt on prepared storage, with the status and the event fields it must produce.
// Package "p" is fixed, while the token and the account of the stored snapshot vary.
struct CommitCase {
  friend void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

  const char* name;
  std::string token;
  bool registered;
  std::string account;      // of the stored snapshot
  const char* snapshot;     // serialized; nullptr: none
  // Makes storage writes fail from just before the commit, after the records are in place.
  bool fail_writes;
  VantarelStatus want;
  bool want_named;          // the event names package, user and version
};

class CommitTest : public SnapshotTest,
                   public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitTest, StatusStorageAndEvent) {
  const CommitCase& c = GetParam();
  if (c.registered) PutRegistration("p", {"ls"});
  if (c.snapshot != nullptr) {
    // The key is built from the case's account, so for "EmptyAccount" the record lies where the
    // token "p::5" leads.
    storage_->Put(UncommittedPackageKey("p", c.account), c.snapshot);
  }
  storage_->FailWrites(c.fail_writes);

  EXPECT_EQ(Commit(c.token), c.want);

  // No failed or refused commit may leave a record behind, and this includes the failed write.
  EXPECT_EQ(storage_->Contains("committed_packages/p"), c.want == kOk);
  const VantarelLogEvent event = LastEvent(VantarelLogEvent::COMMIT_CONFIG);
  EXPECT_EQ(event.application_info().commit_token(), c.token);
  EXPECT_TRUE(event.application_info().has_commit_token());
  EXPECT_TRUE(event.application_info().has_operation_execution_ms());
  // Package, user and version share one expectation, because the core fills in all three together
  // once it attempts the write.
  EXPECT_EQ(event.application_info().has_package_name(), c.want_named);
  EXPECT_EQ(event.application_info().has_user(), c.want_named);
  EXPECT_EQ(event.application_info().has_serving_version(), c.want_named);
  // Three groups: success carries no error and reads as 0, a stale token has a code of its own,
  // and the remaining failures share one.
  const int want_code = c.want == kOk                   ? 0
                        : c.want == StaleSnapshotToken  ? 29501
                                                        : 29511;
  EXPECT_EQ(event.vantarel_api_error_info().error_code(), want_code);
}

const char kSnapshotP_A_5[] = "\x42\x05p:a:5";
const char kSnapshotP__5[] = "\x42\x04p::5";

// "TwoPieces", "FourPieces" and "EmptyToken" are refused by their form alone, although a snapshot
// that could be committed is stored. "NotRegistered" and "NothingSynced" show read failures
// reported as a stale token, and "SnapshotUnparsable" one that keeps its own status. "WriteFails"
// is the one failing case whose event names the package, since it gets as far as the write.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitTest,
    ::testing::ValuesIn(std::vector<CommitCase>{
        {"Latest", "p:a:5", true, "a", kSnapshotP_A_5, false, kOk, true},
        {"EmptyAccount", "p::5", true, "", kSnapshotP__5, false, kOk, true},
        {"TwoPieces", "p:a", true, "a", kSnapshotP_A_5, false,
         StaleSnapshotToken, false},
        {"FourPieces", "p:a:5:5", true, "a", kSnapshotP_A_5, false,
         StaleSnapshotToken, false},
        {"EmptyToken", "", true, "a", kSnapshotP_A_5, false,
         StaleSnapshotToken, false},
        {"NotRegistered", "p:a:5", false, "a", kSnapshotP_A_5, false,
         StaleSnapshotToken, false},
        {"NothingSynced", "p:a:5", true, "a", nullptr, false,
         StaleSnapshotToken, false},
        {"NotTheLatest", "p:a:4", true, "a", kSnapshotP_A_5, false,
         StaleSnapshotToken, false},
        {"SnapshotUnparsable", "p:a:5", true, "a", kGarbage, false,
         CorruptedData, false},
        {"WriteFails", "p:a:5", true, "a", kSnapshotP_A_5, true,
         FileWriteError, true},
    }));

// The cases share one core and storage, so each resets the failures and overwrites both records
// before it reads.
TEST_F(SnapshotTest, CommittedReads) {
  Package good;
  good.set_name("p");
  good.set_server_configuration_version(42);
  const std::string good_bytes = good.SerializeAsString();
  cpp_proto::RegistrationInfo registration;
  registration.set_config_package("p");
  const std::string registration_bytes = registration.SerializeAsString();
  // Status and package are expected separately, since a damaged or unreadable registration returns
  // an error together with the committed package.
  const struct {
    const char* name;
    const char* registration;  // nullptr: not registered
    const char* committed;     // nullptr: nothing committed
    std::vector<std::string> failing_gets;
    VantarelStatus want;
    bool want_package;
    bool want_registration_kept;
    bool want_committed_kept;
  } kCases[] = {
      {"NotRegistered", nullptr, good_bytes.c_str(), {}, NoRegistrationInfo,
       false, false, true},
      {"NothingCommitted", registration_bytes.c_str(), nullptr, {}, kOk, false,
       true, false},
      {"Committed", registration_bytes.c_str(), good_bytes.c_str(), {}, kOk,
       true, true, true},
      {"CommittedUnparsable", registration_bytes.c_str(), kGarbage, {},
       CorruptedData, false, true, false},
      {"CommittedUnreadable", registration_bytes.c_str(), good_bytes.c_str(),
       {"committed_packages/p"}, FileReadError, false, true, true},
      // A registration that cannot be read still lets the package through.
      {"RegistrationUnparsable", kGarbage, good_bytes.c_str(), {},
       CorruptedData, true, false, true},
      {"RegistrationUnreadable", registration_bytes.c_str(),
       good_bytes.c_str(), {"registered_package/p"}, FileReadError, true, true,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    storage_->ClearFailures();
    // An empty value stands for a missing record: the cases that store "" expect Contains to be
    // false afterwards. It also replaces whatever the previous case left.
    storage_->Put("registered_package/p",
                  c.registration == nullptr ? "" : c.registration);
    storage_->Put("committed_packages/p",
                  c.committed == nullptr ? "" : c.committed);
    for (const std::string& key : c.failing_gets) storage_->FailGet(key);

    const auto [status, package] = Committed("p", "a");

    EXPECT_EQ(status, c.want);
    // Comparing bytes works here because the package has no map entries whose order could vary. An
    // empty package serializes to "".
    EXPECT_EQ(package.SerializeAsString(), c.want_package ? good_bytes : "");
    EXPECT_EQ(storage_->Contains("registered_package/p"),
              c.want_registration_kept);
    // Just an unparsable record is emptied by the read; one that could not be read at all must
    // stay, as its content may be intact.
    EXPECT_EQ(storage_->Contains("committed_packages/p"),
              c.want_committed_kept);
    const VantarelLogEvent event =
        LastEvent(VantarelLogEvent::GET_COMMITTED_CONFIGURATION);
    // With kOk the version is present even if nothing is committed, and is then 0. With an error
    // it is absent although "RegistrationUnparsable" returns a package of version 42.
    EXPECT_EQ(event.application_info().has_serving_version(), c.want == kOk);
    EXPECT_EQ(event.application_info().serving_version(),
              c.want == kOk && c.want_package ? 42 : 0);
    EXPECT_EQ(event.has_vantarel_api_error_info(), c.want != kOk);
  }
}

// Every callback runs after the core mutex was released, so it may call
// back into the core.
TEST_F(SnapshotTest, CallbacksRunWithTheMutexReleased) {
  PutRegistration("p", {"ls"});
  PutSnapshot("p", "a", Snapshot("p:a:5", {{"f", IntParam(1)}}));
  // Each callback records whether the mutex was free while it ran. The results are collected here
  // and judged together at the end.
  std::vector<bool> free;
  auto check = [&](VantarelStatus, Package) {
    free.push_back(peer_->CoreMutexFree());
  };
  // Three snapshot calls for three exits: the plain form, the delta form and, with the committed
  // read failing, the early return of the delta form.
  core_->GetConfigurationSnapshot("p", "a", check);
  core_->GetConfigurationSnapshot("p", "a", "p:a:5", check);
  storage_->FailGet("committed_packages/p");
  core_->GetConfigurationSnapshot("p", "a", "p:a:5", check);
  // The committed read below uses the same key, so the failure is lifted first to take it through
  // its normal path.
  storage_->ClearFailures();
  core_->GetCommittedConfiguration("p", "a", check);
  core_->CommitConfiguration(
      "p:a:5", [&](VantarelStatus) { free.push_back(peer_->CoreMutexFree()); });
  // The registration is empty and the status is ignored: what counts is that the callback runs,
  // with the mutex free, whatever the outcome.
  core_->RegisterPackage(
      std::make_unique<cpp_proto::RegistrationInfo>(),
      [&](VantarelStatus) { free.push_back(peer_->CoreMutexFree()); });
  core_->BulkRegister(
      std::make_unique<cpp_proto::RegistrationInfos>(),
      [&](BulkRegisterResult) { free.push_back(peer_->CoreMutexFree()); });
  core_->Unregister(
      "p", [&](VantarelStatus) { free.push_back(peer_->CoreMutexFree()); });
  // Three snapshot calls, one committed read, one commit and three registration calls make eight.
  // The count is needed because Each(true) also holds for an empty list, so a callback that never
  // ran would go unnoticed.
  EXPECT_EQ(free.size(), 8u);
  EXPECT_THAT(free, Each(true));
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
