// Tests of the device configuration state export and its upload: the
// exported state compared as a message with one built here, the read
// failures that stop it before the service is contacted, and the cookie
// marking and upload against a scripted debug-settings client.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "config/core/proto/debug_settings_key.pb.h"
#include "config/core/proto/device_config_state.pb.h"
#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/internal_storage.pb.h"
#include "config/core/testing/fake_debug_settings_client.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using ::google::protobuf::util::MessageDifferencer;
using skewbeam::Param;
using ::testing::ElementsAre;
using ::testing::IsEmpty;


// A parse failure is recorded without ending the test, since EXPECT_TRUE does not return. The
// comparison that follows then works on whatever was parsed.
ExportedDeviceConfigState ParseExport(const std::string& text) {
  ExportedDeviceConfigState state;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &state));
  return state;
}

// Equal up to the order of repeated fields, which follows map iteration.
bool SameExport(const ExportedDeviceConfigState& actual,
                const ExportedDeviceConfigState& expected,
                std::string* report) {
  // The differencer must be configured before Compare, which fills in the report as it runs.
  // Treating repeated fields as sets applies at every level, so the order of log sources and flags
  // is not checked either. Elements are still paired one to one, so a missing or an extra entry is
  // a difference.
  MessageDifferencer differencer;
  differencer.set_repeated_field_comparison(MessageDifferencer::AS_SET);
  differencer.ReportDifferencesToString(report);
  return differencer.Compare(actual, expected);
}

// Sets the value type along with the value, as the parameters built by hand in the first test do,
// because the type tells which value field is meant.
Param IntParam(const std::string& name, int64_t value) {
  Param param;
  param.set_name(name);
  param.set_value_type(Param::INT_VALUE);
  param.set_int_value(value);
  return param;
}

// Stored state written the way the core writes it.
void StoreRegistration(testing::FakeStorage& storage,
                       const cpp_proto::RegistrationInfo& info) {
  // The key is taken from the message itself, so the package name has to be set before this call.
  storage.Put(RegisteredPackageKey(info.config_package()),
              info.SerializeAsString());
}

void StoreCommitted(testing::FakeStorage& storage,
                    const cpp_proto::ConfigurationPackage& package) {
  storage.Put(CommittedPackageKey(package.name()), package.SerializeAsString());
}

void StoreUncommitted(
    testing::FakeStorage& storage, const std::string& package,
    const std::string& account,
    cpp_proto::UncommittedConfigurationPackage snapshot = {}) {
  // The name and account given as arguments overwrite those in the snapshot, so the message agrees
  // with its storage key. The snapshot is taken by value, which lets one object be stored under
  // several accounts.
  snapshot.set_name(package);
  snapshot.set_account_id(account);
  storage.Put(UncommittedPackageKey(package, account),
              snapshot.SerializeAsString());
}

void StoreRegistered(testing::FakeStorage& storage,
                     const std::string& package) {
  cpp_proto::RegistrationInfo info;
  // Only the name is set. Such a registration exports with version 0, no log sources and no
  // baseline.
  info.set_config_package(package);
  StoreRegistration(storage, info);
}

void StoreCommittedNamed(testing::FakeStorage& storage,
                         const std::string& package) {
  cpp_proto::ConfigurationPackage committed;
  committed.set_name(package);
  StoreCommitted(storage, committed);
}

// The smallest state that exports: one package registered, committed and
// with a snapshot of "acct".
void StoreMinimalState(testing::FakeStorage& storage) {
  // Each of the three entries is needed: the cases NoRegistration, NeverCommitted and
  // NoSnapshotOfAnyAccount leave out one apiece, and the export fails each time.
  StoreRegistered(storage, "pkg");
  StoreCommittedNamed(storage, "pkg");
  StoreUncommitted(storage, "pkg", "acct");
}

// Adds to the base fixture a way to read back what was uploaded. The tests fill storage_ and
// mirrowax_, run the export through peer_ or core_, and then look at the requests recorded by
// debug_client_.
class DeviceStateExportTest : public VantarelImplWithDebugClientTest {
 protected:
  // The state of the single upload, unpacked.
  ExportedDeviceConfigState Uploaded() {
    ExportedDeviceConfigState state;
    // The checks here are EXPECT rather than ASSERT because ASSERT macros can only be used in
    // functions returning void. The early returns take their place: without them an empty list
    // would be indexed, or an end iterator dereferenced.
    const auto requests = debug_client_->settings_requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return state;
    const auto& updates = requests[0].updates();
    EXPECT_EQ(updates.size(), 1u);
    auto it = updates.find(
        frameworks::debug::settings::proto::KEY_VANTAREL_DEVICE_STATE_UPLOAD);
    EXPECT_NE(it, updates.end());
    if (it == updates.end()) return state;
    // PackFrom writes this prefix followed by the full message name. UnpackTo compares the name
    // before it parses, so renaming the message or its package changes what a reader of the upload
    // must expect.
    EXPECT_EQ(it->second.value().type_url(),
              "type.googleapis.com/"
              "experiments.vantarel.ExportedDeviceConfigState");
    EXPECT_TRUE(it->second.value().UnpackTo(&state));
    return state;
  }
};

// Covers the whole path with one rich state: three registrations, of which one has both snapshots,
// one only an uncommitted snapshot and one neither. Fields marked "not exported" are filled in so
// that a stray copy of them would show up as a difference.
TEST_F(DeviceStateExportTest, UploadsRegistrationsAndSnapshotsOfOneAccount) {
  cpp_proto::RegistrationInfo alpha;
  alpha.set_config_package("alpha");
  alpha.set_version(4294967297);  // Only the low 32 bits are exported.
  alpha.add_log_sources("source-1");
  alpha.add_log_sources("source-2");
  alpha.set_baseline_cl(-77);
  alpha.set_params("not exported");
  StoreRegistration(*storage_, alpha);
  cpp_proto::RegistrationInfo beta;
  beta.set_config_package("beta");
  beta.set_version(3);
  beta.set_skewbeam_info("not exported");
  StoreRegistration(*storage_, beta);
  StoreRegistered(*storage_, "gamma");  // Registered, never synced.

  cpp_proto::ConfigurationPackage committed;
  committed.set_name("alpha");
  committed.set_version(9);
  committed.set_account_id("acct");
  committed.set_experiment_token("committed-token");
  committed.set_snapshot_token("not exported");
  committed.set_server_trigger_token("trigger");
  committed.set_server_configuration_version(12);
  auto& flags = *committed.mutable_flags();
  // The top bit is set, so the value is above the signed range. Read as signed it is -2^63 + 5, or
  // -9223372036854775803, the number in the expected text.
  flags["long"].set_long_value(0x8000000000000005);
  flags["bool"].set_bool_value(true);
  // These three flags separate the ways of having no value: "kept" has deleted set to false and
  // exports its name alone, "gone" has it set to true and must be absent, and "empty", created by
  // the bare subscript below, has no value set and also exports its name alone.
  flags["kept"].set_deleted(false);
  flags["gone"].set_deleted(true);
  flags["empty"];
  StoreCommitted(*storage_, committed);
  // Committed but without a registration, so the walk over the registrations never reaches it.
  StoreCommittedNamed(*storage_, "unregistered");

  cpp_proto::UncommittedConfigurationPackage snapshot;
  snapshot.set_version(10);
  snapshot.set_experiment_token("fresh-token");
  // Higher than the 12 of the committed package, so the exported maximum has to come from the
  // uncommitted list.
  snapshot.set_server_configuration_version(30);
  snapshot.set_server_trigger_token("fresh-trigger");
  // The parameters of the partition are expected back as flags of the exported package, one for
  // each value type used here. Extension values come out as bytes.
  auto& params = *(*snapshot.mutable_partitions())[1].mutable_params();
  params["int"] = IntParam("int", -4);
  params["double"].set_value_type(Param::FLOAT64_VALUE);
  params["double"].set_float64_value(0.5);
  params["string"].set_value_type(Param::STRING_VALUE);
  params["string"].set_string_value("text");
  params["bytes"].set_value_type(Param::EXTENSION_VALUE);
  // The length is passed explicitly because the second byte is zero; built from the bare literal,
  // the string would stop after the first byte.
  params["bytes"].mutable_extension_value()->set_serialized_value(
      std::string("\x01\x00", 2));
  StoreUncommitted(*storage_, "alpha", "acct", snapshot);
  // The same snapshot under a second account. If the account filter failed, this copy would
  // compete for the same package name, and "alpha" could be exported with the user name "other".
  StoreUncommitted(*storage_, "alpha", "other", snapshot);
  // No server configuration version: counts as 0.
  StoreUncommitted(*storage_, "beta", "acct");
  // Stored in seconds: 1700000123 here is expected back as 1700000123000 milliseconds.
  storage_->Put("last_sync", "1700000123");
  mirrowax_->PutCookie("nid-1");

  // The expiry is computed from the system clock, which the fixture clock does not control.
  // Reading the time on both sides of the call gives a range that the expiry must fall into.
  const int64_t before = absl::ToUnixSeconds(absl::Now());
  EXPECT_EQ(peer_->UploadDeviceConfigState("acct"), kOk);
  const int64_t after = absl::ToUnixSeconds(absl::Now());

  std::string report;
  EXPECT_TRUE(
      SameExport(Uploaded(), ParseExport(R"pb(
                   config_extract_time_millis: 1700000000000  # the fixture clock
                   registration_infos {
                     infos {
                       config_package: "alpha"
                       version: 1
                       log_source_name: [ "source-1", "source-2" ]
                       baseline_cl: -77
                     }
                     infos { config_package: "beta" version: 3 }
                     infos { config_package: "gamma" version: 0 }
                   }
                   config_package_state {
                     config_package: "alpha"
                     config_package_version: 9
                     committed_user_name: "acct"
                     flag_value { name: "long" int_val: -9223372036854775803 }
                     flag_value { name: "bool" bool_val: true }
                     flag_value { name: "kept" }
                     flag_value { name: "empty" }
                     server_token: "trigger"
                     experiment_token: "committed-token"
                   }
                   uncommitted_config_package_state {
                     config_package: "alpha"
                     config_package_version: 10
                     committed_user_name: "acct"
                     flag_value { name: "int" int_val: -4 }
                     flag_value { name: "double" double_val: 0.5 }
                     flag_value { name: "string" string_val: "text" }
                     flag_value { name: "bytes" bytes_val: "\x01\x00" }
                     server_token: "fresh-trigger"
                     experiment_token: "fresh-token"
                   }
                   uncommitted_config_package_state {
                     config_package: "beta"
                     config_package_version: 0
                     committed_user_name: "acct"
                     server_token: ""
                     experiment_token: ""
                   }
                   skewbeam_metadata {
                     last_sync_time_millis: 1700000123000
                     server_configuration_version: 30
                   }
                 )pb"),
                 &report))
      << report;

  const auto request = debug_client_->settings_requests().at(0);
  EXPECT_FALSE(request.has_type());
  EXPECT_EQ(request.identity_type_case(),
            DebugSettingsPublicClient::UpdateSettingsRequest::kMirrowaxCookie);
  // The upload carries the cookie that came back from the first marking, not the "nid-1" that was
  // in the store at the start.
  EXPECT_EQ(request.mirrowax_cookie(),
            testing::FakeDebugSettingsClient::kMarkedCookie);
  // One expiry, 12 hours from the call, whole seconds only.
  const auto& expiry = request.metadata().expiration_timestamp();
  // Uploaded has already checked that there is exactly one update, so begin() is that update.
  EXPECT_TRUE(MessageDifferencer::Equals(
      request.updates().begin()->second.metadata(), request.metadata()));
  // 43200 is 12 * 60 * 60 seconds. Both bounds are inclusive because the clock may stay within one
  // second for the whole call.
  EXPECT_GE(expiry.seconds(), before + 43200);
  EXPECT_LE(expiry.seconds(), after + 43200);
  EXPECT_EQ(expiry.nanos(), 0);

  // The cookie is marked before the upload and again after it.
  std::vector<std::string> marked_from;
  // The second request must carry the marked cookie, which shows that the first marking was stored
  // and then read back rather than the original being sent twice.
  for (const auto& cookie_request : debug_client_->cookie_requests()) {
    marked_from.push_back(cookie_request.mirrowax_nid());
  }
  EXPECT_THAT(
      marked_from,
      ElementsAre("nid-1", testing::FakeDebugSettingsClient::kMarkedCookie));
  // One store per marking. The fake answers with the same cookie both times, so the two calls look
  // alike.
  EXPECT_THAT(mirrowax_->set_calls(),
              ElementsAre(testing::FakeDebugSettingsClient::kMarkedCookie,
                          testing::FakeDebugSettingsClient::kMarkedCookie));
}

// Which account's snapshots are exported, and the version maximum and
// last-sync time when little is stored.
TEST_F(DeviceStateExportTest, ExportsTheSnapshotsOfTheGivenAccountOnly) {
  StoreRegistered(*storage_, "pkg");
  // Needed even though it is left out of the result: with no committed package at all, the read
  // would end with NoData before any snapshot is looked at.
  StoreCommittedNamed(*storage_, "unregistered");  // Not exported.
  cpp_proto::UncommittedConfigurationPackage snapshot;
  // Only the signed-out snapshot has a version. The result is therefore 4 for the empty account, 0
  // for "acct", whose snapshot has none, and -1 for "nobody", for whom no snapshot is exported.
  snapshot.set_server_configuration_version(4);
  StoreUncommitted(*storage_, "pkg", "", snapshot);  // Signed out.
  StoreUncommitted(*storage_, "pkg", "acct");
  // The account "nobody" still succeeds, because NoData is returned only when there are no
  // snapshots of any account, and here two exist.
  const struct {
    std::string account;
    std::vector<std::string> users;
    int64_t server_configuration_version;
  } kCases[] = {
      {"", {""}, 4},
      {"acct", {"acct"}, 0},
      {"nobody", {}, -1},
  };
  for (const auto& c : kCases) {
    auto [status, state] = peer_->GetDeviceConfigState(c.account);
    // ASSERT, since the checks below would say little about a state whose gathering was cut short.
    ASSERT_EQ(status, kOk) << c.account;
    std::vector<std::string> users;
    for (const auto& package : state->uncommitted_config_package_state()) {
      users.push_back(package.committed_user_name());
    }
    EXPECT_EQ(users, c.users) << c.account;
    EXPECT_THAT(state->config_package_state(), IsEmpty());
    EXPECT_EQ(state->skewbeam_metadata().server_configuration_version(),
              c.server_configuration_version)
        << c.account;
    // Never synced: the smallest 64-bit microseconds, rounded down.
    EXPECT_EQ(state->skewbeam_metadata().last_sync_time_millis(),
              -9223372036854776)
        << c.account;
  }
  // Gathering the state alone does not mark the cookie; the marking belongs to
  // UploadDeviceConfigState.
  EXPECT_TRUE(debug_client_->cookie_requests().empty());
}

// Stored state that stops the export before the service is contacted.
struct ReadFailureCase {
  // The name becomes the last part of the test name. The store function fills an empty storage,
  // and the status and warning are what the export must then report.
  const char* name;
  std::function<void(testing::FakeStorage&)> store;
  VantarelStatus status;
  const char* warning;
};

// These three texts repeat the ones logged by GetDeviceConfigState, and the two sides have to be
// changed together. Each belongs to one of its three reads, so the warning shows which read
// failed.
constexpr char kRegistrationsWarning[] =
    "Failed to read existing registrations when calling GetDeviceConfigState";
constexpr char kCommittedWarning[] =
    "Failed to read committed configurations when calling "
    "GetDeviceConfigState";
constexpr char kUncommittedWarning[] =
    "Failed to read uncommitted configurations when calling "
    "GetDeviceConfigState";

class ExportReadFailureTest
    : public DeviceStateExportTest,
      public ::testing::WithParamInterface<ReadFailureCase> {
 protected:
  // Starts as kOk, which none of the cases expects, so a status callback that never runs fails the
  // test as well.
  VantarelStatus result_ = kOk;
};

// Runs the export through EnableDebugMode on core_ instead of through peer_, and so also checks
// that the read failure reaches the status callback and that debug mode goes no further.
TEST_P(ExportReadFailureTest, FailsBeforeContactingTheService) {
  const ReadFailureCase& c = GetParam();
  c.store(*storage_);
  mirrowax_->PutCookie("nid");
  // The result is checked right after this call, so the first callback has to run before it
  // returns. The other two must not run at all once the export has failed.
  core_->EnableDebugMode(
      "acct", [this](VantarelStatus status) { result_ = status; },
      [](VantarelStatus) { ADD_FAILURE() << "initial-sync callback"; },
      [](VantarelStatus) { ADD_FAILURE() << "periodic"; });
  EXPECT_EQ(result_, c.status);
  EXPECT_EQ(logger_->Count(Logger::kWarning, c.warning), 1);
  EXPECT_TRUE(debug_client_->cookie_requests().empty());
  EXPECT_TRUE(debug_client_->settings_requests().empty());
  // With the cookie unchanged and no HTTP request made, the failed call has left neither a marking
  // nor a sync behind.
  EXPECT_EQ(mirrowax_->cookie(), "nid");
  EXPECT_TRUE(http_->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportReadFailureTest,
    ::testing::Values(
        ReadFailureCase{"NoRegistration",
                        [](testing::FakeStorage& storage) {
                          // Both snapshots are stored so that the missing registration is the only
                          // reason to fail. The committed read succeeds here, which leaves the
                          // status of the registrations to be reported.
                          StoreCommittedNamed(storage, "pkg");
                          StoreUncommitted(storage, "pkg", "acct");
                        },
                        NoRegistrationInfo, kRegistrationsWarning},
        ReadFailureCase{"NeverCommitted",
                        [](testing::FakeStorage& storage) {
                          StoreRegistered(storage, "pkg");
                          StoreUncommitted(storage, "pkg", "acct");
                        },
                        NoData, kCommittedWarning},
        ReadFailureCase{"NoSnapshotOfAnyAccount",
                        [](testing::FakeStorage& storage) {
                          // Without any uncommitted key the read returns NoData. This differs from
                          // an account without snapshots among others that have some, which
                          // exports normally.
                          StoreRegistered(storage, "pkg");
                          StoreCommittedNamed(storage, "pkg");
                        },
                        NoData, kUncommittedWarning},
        ReadFailureCase{"SnapshotUnreadable",
                        [](testing::FakeStorage& storage) {
                          StoreMinimalState(storage);
                          // The key is still listed, but reading its value fails. A single failure
                          // of this kind keeps FileReadError.
                          storage.FailGet(UncommittedPackageKey("pkg", "acct"));
                        },
                        FileReadError, kUncommittedWarning},
        ReadFailureCase{"TwoSnapshotsUnreadable",
                        [](testing::FakeStorage& storage) {
                          // The first unreadable snapshot gives FileReadError and the second turns
                          // it into CorruptedData. Both fail in the same way, so the order in
                          // which the keys are listed does not matter.
                          StoreMinimalState(storage);
                          StoreRegistered(storage, "second");
                          StoreUncommitted(storage, "second", "acct");
                          storage.FailGet(UncommittedPackageKey("pkg", "acct"));
                          storage.FailGet(
                              UncommittedPackageKey("second", "acct"));
                        },
                        CorruptedData, kUncommittedWarning},
        ReadFailureCase{"SnapshotOfUnregisteredPackage",
                        [](testing::FakeStorage& storage) {
                          // The snapshot of "pkg" builds normally; the one of "dropped" has no
                          // registration to go with it, and that alone fails the whole read.
                          StoreMinimalState(storage);
                          StoreUncommitted(storage, "dropped", "acct");
                        },
                        CorruptedData, kUncommittedWarning},
        ReadFailureCase{"SnapshotUnparsable",
                        [](testing::FakeStorage& storage) {
                          StoreMinimalState(storage);
                          // Replaces the valid snapshot. A lone 0xff byte cannot be parsed as a
                          // message, because it announces a further byte of the field tag that
                          // never comes.
                          storage.Put(UncommittedPackageKey("pkg", "acct"),
                                      "\xff");
                        },
                        CorruptedData, kUncommittedWarning},
        // A key that the core never writes is damage, not a crash.
        ReadFailureCase{"KeyWithoutAccountPart",
                        [](testing::FakeStorage& storage) {
                          // The key splits into two parts, one short of the three needed. Its
                          // value is arbitrary, as the key is rejected before any package is built
                          // from it.
                          StoreMinimalState(storage);
                          storage.Put("uncommitted_packages/pkg", "x");
                        },
                        CorruptedData, kUncommittedWarning}),
    [](const ::testing::TestParamInfo<ReadFailureCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, and the names must be unique
      // within the suite.
      return info.param.name;
    });

// The cookie marking and the upload against failing service calls and
// cookie stores.
struct ServiceCase {
  // The two call counts tell how far the upload got: 0 and 0 means it stopped at the cookie, 1 and
  // 0 during the first marking, and 1 and 1 at or after the upload itself.
  const char* name;
  std::function<void(testing::FakeDebugSettingsClient&, testing::FakeMirrowax&)>
      script;
  VantarelStatus status;
  int cookie_calls;
  int settings_calls;
  const char* error;
};

class UploadServiceTest : public DeviceStateExportTest,
                          public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(UploadServiceTest, ReportsTheFailingStep) {
  const ServiceCase& c = GetParam();
  StoreMinimalState(*storage_);
  mirrowax_->PutCookie("nid");
  // Runs after the cookie has been stored, so that a script can replace it, as the case
  // EmptyCookie does.
  c.script(*debug_client_, *mirrowax_);
  EXPECT_EQ(peer_->UploadDeviceConfigState("acct"), c.status);
  EXPECT_EQ(debug_client_->cookie_requests().size(),
            static_cast<size_t>(c.cookie_calls));
  EXPECT_EQ(debug_client_->settings_requests().size(),
            static_cast<size_t>(c.settings_calls));
  // The error must be logged exactly once. Where two steps share a status, as MarkingFails and
  // UploadFails do, the text is what tells them apart.
  EXPECT_EQ(logger_->Count(Logger::kError, c.error), 1);
}

constexpr char kCookieMissing[] =
    "Failed to get mirrowax when calling EnableDebugSettingsBit";

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadServiceTest,
    ::testing::Values(
        ServiceCase{
            "EmptyCookie",
            [](testing::FakeDebugSettingsClient&,
               testing::FakeMirrowax& mirrowax) { mirrowax.PutCookie(""); },
            MirrowaxGetCookieFailedError, 0, 0, kCookieMissing},
        ServiceCase{
            "CookieUnreadable",
            [](testing::FakeDebugSettingsClient&,
               testing::FakeMirrowax& mirrowax) { mirrowax.FailGet(true); },
            MirrowaxGetCookieFailedError, 0, 0, kCookieMissing},
        ServiceCase{"MarkingFails",
                    [](testing::FakeDebugSettingsClient& client,
                       testing::FakeMirrowax&) {
                      // An absent response stands for a failed call. The marking stops there, so
                      // nothing is uploaded.
                      client.AnswerCookieCalls(std::nullopt);
                    },
                    DebugSettingsApiError, 1, 0,
                    "DebugSettings API error when calling "
                    "UpdateCookieBasedStatus"},
        ServiceCase{
            "MarkedCookieNotStored",
            [](testing::FakeDebugSettingsClient&,
               testing::FakeMirrowax& mirrowax) { mirrowax.FailSet(true); },
            MirrowaxSetCookieFailedError, 1, 0,
            "Failed to save new mirrowax with debug bit when calling "
            "EnableDebugSettingsBit"},
        ServiceCase{"UploadFails",
                    [](testing::FakeDebugSettingsClient& client,
                       testing::FakeMirrowax&) {
                      // The count of cookie calls stays at 1, because a failed upload returns
                      // before the second marking.
                      client.AnswerSettingsCalls(std::nullopt);
                    },
                    DebugSettingsApiError, 1, 1,
                    "DebugSettings API error when calling "
                    "UploadDeviceConfigState"},
        // The service hands back no cookie: the empty one is stored and
        // sent, and the second marking finds none.
        ServiceCase{
            "AnswerWithoutCookie",
            [](testing::FakeDebugSettingsClient& client,
               testing::FakeMirrowax&) {
              // A default-constructed response has no cookie field. The first marking succeeds and
              // stores the empty cookie, the upload goes out, and the second marking stops at the
              // empty cookie without a service call, hence 1 and 1.
              client.AnswerCookieCalls(
                  DebugSettingsPublicClient::UpdateCookieBasedStatusResponse());
            },
            MirrowaxGetCookieFailedError, 1, 1, kCookieMissing}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) {
      return info.param.name;
    });

// Looks closer at the case AnswerWithoutCookie above: first at what a single marking returns and
// stores, then at the identity sent with the upload.
TEST_F(DeviceStateExportTest, AnswerWithoutCookieUploadsTheEmptyCookie) {
  StoreMinimalState(*storage_);
  mirrowax_->PutCookie("nid");
  debug_client_->AnswerCookieCalls(
      DebugSettingsPublicClient::UpdateCookieBasedStatusResponse());
  auto [status, cookie] = peer_->EnableDebugSettingsBit();
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(cookie, "");
  EXPECT_EQ(mirrowax_->cookie(), "");

  // The marking above left the store empty. Without a fresh cookie the upload would stop at its
  // first marking and make no settings request.
  mirrowax_->PutCookie("nid");
  // The returned status is not checked here; the case AnswerWithoutCookie covers it. The marking
  // called directly makes no settings request, so the request at index 0 comes from this upload.
  peer_->UploadDeviceConfigState("acct");
  const auto request = debug_client_->settings_requests().at(0);
  // The case is checked apart from the value, since mirrowax_cookie() also returns an empty string
  // when another identity, or none, is set.
  EXPECT_EQ(request.identity_type_case(),
            DebugSettingsPublicClient::UpdateSettingsRequest::kMirrowaxCookie);
  EXPECT_EQ(request.mirrowax_cookie(), "");
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
