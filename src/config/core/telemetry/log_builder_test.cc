// Tests of the telemetry builder and of the wrapping of a finished event into
// a log event. Events are compared as messages, field presence included.
#include "config/core/telemetry/log_builder.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"
#include "config/core/logger.h"
#include "config/core/telemetry/log_vantarel_event.h"
#include "config/core/testing/capturing_event_logger.h"
#include "config/core/testing/capturing_logger.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "gmock/gmock.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::wireless_halvern_kest_kestlog::LogEvent;
using ::wireless_halvern_kest_kestlog::vantarel::ApplicationInfo;
using ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent;
using FetchReason = ::experiments::skewbeam::FetchReason;
using CapturingLogger = ::experiments::vantarel::testing::CapturingLogger;
using CapturingEventLogger =
    ::experiments::vantarel::testing::CapturingEventLogger;

// Returns the message by value so that it can be used inside an expression. On a parse failure the
// test is marked as failed but continues with whatever was parsed.
template <typename Message>
Message ParseText(absl::string_view text) {
  Message message;
  // EXPECT is needed here, since a gtest ASSERT returns without a value and would not compile in a
  // function that returns a Message.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(std::string(text),
                                                            &message))
      << text;
  return message;
}

// Equal as messages: a field set to its default differs from an unset one.
MATCHER_P(EqualsProto, expected, "") {
  google::protobuf::util::MessageDifferencer differencer;
  std::string differences;
  // Has to be set before Compare, which writes its findings into this string as it runs.
  differencer.ReportDifferencesToString(&differences);
  // The expected message goes first, so the report calls a field "added" when only the actual
  // message has it and "deleted" when only the expected one does.
  if (differencer.Compare(expected, arg)) return true;
  *result_listener << "differs:\n" << differences;
  return false;
}

// gtest builds a new fixture for each test, so lines captured in logger_ come from the current
// test alone.
class LogBuilderTest : public ::testing::Test {
 protected:
  // Declared before builder_ because members are initialized in declaration order and builder_ is
  // constructed from this pointer. Both share the one logger, so a test can read what the builder
  // logged.
  std::shared_ptr<CapturingLogger> logger_ =
      std::make_shared<CapturingLogger>();
  LogBuilder builder_{logger_};
};

// The values are picked to show what the builder does with them. Version 4294967297 is 2^32 + 1,
// so its low 32 bits are 1. SOURCE_B stands before SOURCE_A, so sorting would be noticed. The
// params have no counterpart in the expected events.
cpp_proto::RegistrationInfo Registration() {
  return ParseText<cpp_proto::RegistrationInfo>(R"pb(
    config_package: "com.example.pkg"
    version: 4294967297
    log_sources: "SOURCE_B"
    log_sources: "SOURCE_A"
    params: "opaque"
  )pb");
}

// Runs each status through AddApiError and checks both effects together: the error code in the
// event and the line in the log. Statuses with a code of their own must log nothing, and those
// reported as unknown must log exactly one line.
TEST_F(LogBuilderTest, AddApiErrorMapsStatusToErrorCode) {
  struct Case {
    // An int rather than a VantarelStatus, so that the table can also hold 12 and -1, for which
    // VantarelStatusName gives "unknown status".
    int status;
    int error_code;  // 0: no error part at all
    std::string logged;  // empty: nothing logged
  };
  // Follows the status name in the full message, as in "Error is not a supported tallyrun vantarel
  // error. Sending UNKNOWN error." The table wraps each name in std::string because two character
  // arrays cannot be joined with +.
  const char kSuffix[] =
      " is not a supported tallyrun vantarel error. Sending UNKNOWN error.";
  const Case cases[] = {
      {kOk, 0, ""},
      {FileReadError, 29511, ""},
      {FileWriteError, 29511, ""},
      {NoData, 29511, ""},
      {CorruptedData, 29511, ""},
      {StaleSnapshotToken, 29501, ""},
      {NoRegistrationInfo, 29503, ""},
      {Error, 29512, std::string("Error") + kSuffix},
      {InvalidArgument, 29512, std::string("InvalidArgument") + kSuffix},
      {MirrowaxSetCookieFailedError, 29512,
       std::string("MirrowaxSetCookieFailedError") + kSuffix},
      {MirrowaxGetCookieFailedError, 29512,
       std::string("MirrowaxGetCookieFailedError") + kSuffix},
      {DebugSettingsApiError, 29512,
       std::string("DebugSettingsApiError") + kSuffix},
      {12, 29512, std::string("unknown status") + kSuffix},
      {-1, 29512, std::string("unknown status") + kSuffix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A new logger and builder for each case, since lines left over from an earlier case would
    // break the count below.
    auto logger = std::make_shared<CapturingLogger>();
    LogBuilder builder(logger);
    VantarelLogEvent event;
    builder.AddApiError(static_cast<VantarelStatus>(c.status), &event);

    VantarelLogEvent expected;
    // For code 0 the expected event must stay untouched. Calling the mutable accessor would
    // already create an empty error part, and the comparison with the kOk event would then fail.
    if (c.error_code != 0) {
      expected.mutable_vantarel_api_error_info()->set_error_code(c.error_code);
    }
    EXPECT_THAT(event, EqualsProto(expected));
    const std::vector<CapturingLogger::Line> lines = logger->lines();
    if (c.logged.empty()) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      // ASSERT stops the test here, because the checks below read lines[0], which does not exist
      // in an empty vector.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].severity, Logger::kError);
      EXPECT_EQ(lines[0].message, c.logged);
      EXPECT_EQ(lines[0].file, "experiments/vantarel/cpp/log_builder.cc");
      // The builder passes __LINE__, which shifts with edits to its source, so the test asks just
      // for a number above zero.
      EXPECT_GT(lines[0].line, 0u);
    }
  }
}

// Starts from an event that already has an application part and expects it back unchanged beside
// the new error part. This guards against AddApiError clearing or replacing the event it is given.
TEST_F(LogBuilderTest, AddApiErrorKeepsTheRestOfTheEvent) {
  VantarelLogEvent event = ParseText<VantarelLogEvent>(R"pb(
    application_info { package_name: "pkg" operation_execution_ms: 3 }
  )pb");
  builder_.AddApiError(CorruptedData, &event);
  EXPECT_THAT(event, EqualsProto(ParseText<VantarelLogEvent>(R"pb(
                application_info { package_name: "pkg" operation_execution_ms: 3 }
                vantarel_api_error_info { error_code: 29511 }
              )pb")));
}

// Compares the whole event for each status, so the registration's fields must be there after a
// failure as well as after kOk.
TEST_F(LogBuilderTest, AddRegistrationReportsOnlyItsTwoErrors) {
  struct Case {
    VantarelStatus status;
    std::string error_part;
  };
  // An empty error_part means that the event must have no error part at all, not one with code 0.
  const Case cases[] = {
      {kOk, ""},
      {FileWriteError, "vantarel_api_error_info { error_code: 29511 }"},
      {InvalidArgument, "vantarel_api_error_info { error_code: 29500 }"},
      // Failures AddApiError would report give no error part here.
      {FileReadError, ""},
      {CorruptedData, ""},
      {NoRegistrationInfo, ""},
      {Error, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VantarelStatusName(c.status));
    VantarelLogEvent event;
    builder_.AddRegistration(Registration(), FetchReason::NEW_REGISTER_VERSION,
                             c.status, 42, &event);
    // The case's error text is appended to the common application part before parsing. The version
    // shows as 1 because 4294967297 loses its upper bits, and reason 7 is NEW_REGISTER_VERSION.
    EXPECT_THAT(event, EqualsProto(ParseText<VantarelLogEvent>(R"pb(
                  application_info {
                    package_name: "com.example.pkg"
                    package_version: 1
                    log_source_name: "SOURCE_B"
                    log_source_name: "SOURCE_A"
                    fetch_reason: 7
                    operation_execution_ms: 42
                  }
                )pb" + c.error_part)));
  }
  // One check after the loop covers all the cases, as they share logger_. InvalidArgument and
  // Error would have left lines here if AddRegistration reported through AddApiError.
  EXPECT_THAT(logger_->lines(), IsEmpty());
}

TEST_F(LogBuilderTest, FillRegistrationInfoOmitsNoReasonAndNoTime) {
  struct Case {
    int64_t version;
    FetchReason::Type reason;
    int32_t elapsed_ms;
    std::string expected;
  };
  // 4294967297 is 0x100000001 and keeps 1; 0x1FFFFFFFF keeps 32 one bits, which read as -1 in a
  // signed 32-bit field. An elapsed time of 0 must be present, while -1 and -5 must both leave the
  // field out.
  const Case cases[] = {
      {4294967297, FetchReason::UNSPECIFIED, -1,
       R"pb(package_name: "p" package_version: 1)pb"},
      {0, FetchReason::NEW_APPLICATION, 0,
       R"pb(package_name: "p" package_version: 0 fetch_reason: 6
            operation_execution_ms: 0)pb"},
      {-1, FetchReason::UNSPECIFIED, 2147483647,
       R"pb(package_name: "p" package_version: -1
            operation_execution_ms: 2147483647)pb"},
      {0x1FFFFFFFF, FetchReason::NEW_REGISTER_OTHER, -5,
       R"pb(package_name: "p" package_version: -1 fetch_reason: 8)pb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    cpp_proto::RegistrationInfo registration;
    registration.set_config_package("p");
    registration.set_version(c.version);
    ApplicationInfo info;
    builder_.FillRegistrationInfo(registration, c.reason, c.elapsed_ms, &info);
    EXPECT_THAT(info, EqualsProto(ParseText<ApplicationInfo>(c.expected)));
  }
}

// The getters of a default registration return an empty name and version 0, and the builder sets
// both explicitly. The expected text therefore names the two fields; an empty ApplicationInfo
// would not match.
TEST_F(LogBuilderTest, FillRegistrationInfoOfAnEmptyRegistrationSetsNameAndVersion) {
  ApplicationInfo info;
  builder_.FillRegistrationInfo(cpp_proto::RegistrationInfo(),
                                FetchReason::UNSPECIFIED, -1, &info);
  EXPECT_THAT(info, EqualsProto(ParseText<ApplicationInfo>(
                        R"pb(package_name: "" package_version: 0)pb")));
}

TEST_F(LogBuilderTest, FillSnapshotInfoSetsUserAlwaysAndTheRestWhenGiven) {
  struct Case {
    std::string user;
    std::string commit_token;
    int64_t serving_version;
    std::string expected;
  };
  // The first case leaves out the token and the version, but the empty user must still be present.
  // Version 0 must be written, which separates it from -1. 1234567890123 does not fit in 32 bits
  // and must arrive whole, unlike a registration's version.
  const Case cases[] = {
      {"", "", -1,
       R"pb(package_name: "pkg" user: "" operation_execution_ms: 9)pb"},
      {"acct", "pkg:acct:5", 0,
       R"pb(package_name: "pkg" user: "acct" commit_token: "pkg:acct:5"
            serving_version: 0 operation_execution_ms: 9)pb"},
      {"acct", "", 1234567890123,
       R"pb(package_name: "pkg" user: "acct" serving_version: 1234567890123
            operation_execution_ms: 9)pb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ApplicationInfo info;
    builder_.FillSnapshotInfo("pkg", c.user, c.commit_token, c.serving_version,
                              9, &info);
    EXPECT_THAT(info, EqualsProto(ParseText<ApplicationInfo>(c.expected)));
  }
}

// The info starts with one source and a time of 1. The name must be added after the first, while
// the time is replaced, and the replacing 0 must be present rather than unset.
TEST_F(LogBuilderTest, FillLogSourceInfoAppendsTheSource) {
  ApplicationInfo info = ParseText<ApplicationInfo>(R"pb(
    log_source_name: "FIRST" operation_execution_ms: 1
  )pb");
  builder_.FillLogSourceInfo("SECOND", 0, &info);
  EXPECT_THAT(info, EqualsProto(ParseText<ApplicationInfo>(R"pb(
                log_source_name: "FIRST"
                log_source_name: "SECOND"
                operation_execution_ms: 0
              )pb")));
}

TEST_F(LogBuilderTest, AddSyncRequestRecordsTheRequestSide) {
  struct Case {
    std::string name;
    std::string package;
    VantarelStatus status;
    FetchReason::Type reason;
    std::string expected;
  };
  // Each reason is checked in both places where it is stored, as a number in application_info and
  // by name in skewbeam_sync_info. The empty single_sync {} matters: it demands that the entry
  // exists even when nothing was set on it.
  const Case cases[] = {
      {"ok with package", "pkg", kOk, FetchReason::PERIODIC,
       R"pb(application_info { fetch_reason: 1 }
            skewbeam_sync_info {
              client_type: 4300 fetch_reason: PERIODIC
              fetch_package_name: "pkg" single_sync {}
            })pb"},
      {"no reason, no package", "", kOk, FetchReason::UNSPECIFIED,
       R"pb(application_info { fetch_reason: 0 }
            skewbeam_sync_info {
              client_type: 4300 fetch_reason: UNSPECIFIED single_sync {}
            })pb"},
      {"cookie read failed", "", MirrowaxGetCookieFailedError,
       FetchReason::FORCE_SYNC,
       R"pb(application_info { fetch_reason: 19 }
            skewbeam_sync_info {
              client_type: 4300 fetch_reason: FORCE_SYNC
              single_sync { single_sync_error_type: GET_PSEUDONYMOUS_ID_FAILED }
            })pb"},
      {"no registrations", "pkg", NoRegistrationInfo, FetchReason::NEW_USER,
       R"pb(application_info { fetch_reason: 5 }
            skewbeam_sync_info {
              client_type: 4300 fetch_reason: NEW_USER
              fetch_package_name: "pkg" single_sync {}
              sync_error_type: NO_REGISTRANT
            })pb"},
      // Other build failures leave no trace in the error fields.
      {"storage failure", "", FileReadError, FetchReason::RETRY_AFTER,
       R"pb(application_info { fetch_reason: 10 }
            skewbeam_sync_info {
              client_type: 4300 fetch_reason: RETRY_AFTER single_sync {}
            })pb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needs to be new for each case, because AddSyncRequest appends an entry and a reused event
    // would collect several.
    VantarelLogEvent event;
    builder_.AddSyncRequest(4300, c.package, c.status, c.reason, &event);
    EXPECT_THAT(event, EqualsProto(ParseText<VantarelLogEvent>(c.expected)));
  }
}

TEST_F(LogBuilderTest, AddSyncRequestWritesAnyClientTypeNumber) {
  // Includes 0 and a negative number, so neither may be dropped or changed on the way.
  for (int32_t client_type : {0, 4300, 12345, -1}) {
    VantarelLogEvent event;
    builder_.AddSyncRequest(client_type, "", kOk, FetchReason::PERIODIC,
                            &event);
    // The number is read back from serialized bytes rather than from the event itself, which
    // covers the form a receiver would get.
    VantarelLogEvent parsed;
    ASSERT_TRUE(parsed.ParseFromString(event.SerializeAsString()));
    EXPECT_EQ(parsed.skewbeam_sync_info().client_type(), client_type);
  }
}

TEST_F(LogBuilderTest, AddSyncResponseClassifiesTheResponse) {
  struct Case {
    int status_code;
    std::string body;
    VantarelStatus result;
    std::string single_error;
    std::string sync_error;
  };
  // The cases follow the order of the rules in SingleSyncError. 199 and 300 lie just outside the
  // accepted range, 200 and 299 on its ends. The 503 with a failed cookie write shows that the
  // status is judged before the result, and the empty body with 200 and kOk shows that a good
  // status alone is not enough.
  const Case cases[] = {
      {200, "", kOk, "RESPONSE_INVALID", "A_SYNC_FAILED"},
      {-1, "", Error, "RESPONSE_INVALID", "A_SYNC_FAILED"},  // body first
      {-1, "x", Error, "NETWORK", "A_SYNC_FAILED"},
      {0, "x", Error, "URL_INVALID", "A_SYNC_FAILED"},
      {503, "x", Error, "SERVER_ERROR", "A_SYNC_FAILED"},
      {199, "x", Error, "SERVER_ERROR", "A_SYNC_FAILED"},
      {300, "x", Error, "SERVER_ERROR", "A_SYNC_FAILED"},
      {503, "x", MirrowaxSetCookieFailedError, "SERVER_ERROR",
       "A_SYNC_FAILED"},
      {200, "x", MirrowaxSetCookieFailedError, "SET_PSEUDONYMOUS_ID_FAILED",
       "A_SYNC_FAILED"},
      {200, "x", kOk, "UNSET", "UNSET"},
      {299, "x", kOk, "UNSET", "UNSET"},
      // A result other than the cookie write does not count here.
      {200, "x", FileWriteError, "UNSET", "UNSET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status_code << " '" << c.body
                                    << "' " << VantarelStatusName(c.result));
    VantarelLogEvent event;
    // Run first, as in a real sync, so that the response finds an entry to complete. The expected
    // text holds one single_sync; a second one would fail the comparison.
    builder_.AddSyncRequest(4300, "pkg", kOk, FetchReason::NEW_USER, &event);
    builder_.AddSyncResponse(&event, /*no_accounts=*/false, 11, 25, c.result,
                             HTTPResponse(c.status_code, c.body, {}));
    // The total of 25 must appear in three places: the operation, the single entry and the sync.
    // The network time of 11 goes to the entry alone. Reason 5 is NEW_USER, so no periodic part is
    // expected.
    EXPECT_THAT(event, EqualsProto(ParseText<VantarelLogEvent>(R"pb(
                  application_info { fetch_reason: 5 operation_execution_ms: 25 }
                  skewbeam_sync_info {
                    client_type: 4300 fetch_reason: NEW_USER
                    fetch_package_name: "pkg"
                    single_sync {
                      request_type: ALL_ACCOUNTS
                      network_latency_ms: 11 single_sync_latency_ms: 25
                      single_sync_error_type: )pb" + c.single_error + R"pb(
                    }
                    sync_error_type: )pb" + c.sync_error + R"pb(
                    sync_latency_ms: 25
                  })pb")));
  }
}

// Compares exact bytes, because a zero that is set takes up space on the wire and an unset field
// takes none. Both latencies and both errors are 0 here, so the request type, 3 for ALL_ACCOUNTS,
// is the one nonzero value. The expected string is built with its length of 14, since it contains
// zero bytes that would otherwise end it early.
TEST_F(LogBuilderTest, AddSyncResponseUnsetIsOnTheWire) {
  VantarelLogEvent event;
  builder_.AddSyncResponse(&event, /*no_accounts=*/false, 0, 0, kOk,
                           HTTPResponse(200, "x", {}));
  const auto& sync = event.skewbeam_sync_info();
  // ASSERT guards the single_sync(0) calls below, which need an entry at that index.
  ASSERT_EQ(sync.single_sync_size(), 1);
  EXPECT_TRUE(sync.single_sync(0).has_single_sync_error_type());
  EXPECT_TRUE(sync.has_sync_error_type());
  // skewbeam_sync_info: field 5 {1: 3, 2: 0, 3: 0, 4: 0}, field 6: 0, 7: 0.
  EXPECT_EQ(event.skewbeam_sync_info().SerializeAsString(),
            std::string("\x2a\x08\x08\x03\x10\x00\x18\x00\x20\x00"
                        "\x30\x00\x38\x00",
                        14));
}

// Without AddSyncRequest the response has to create the entry itself. The client type and both
// fetch reasons stay absent, so there is no periodic part either. Status -1 with an empty body
// comes out as RESPONSE_INVALID, as the body is judged first.
TEST_F(LogBuilderTest, AddSyncResponseWithoutRequestAppendsOneEntry) {
  VantarelLogEvent event;
  builder_.AddSyncResponse(&event, /*no_accounts=*/true, 3, 4, kOk,
                           HTTPResponse(-1, "", {}));
  EXPECT_THAT(event, EqualsProto(ParseText<VantarelLogEvent>(R"pb(
                application_info { operation_execution_ms: 4 }
                skewbeam_sync_info {
                  single_sync {
                    request_type: LOGGED_OUT network_latency_ms: 3
                    single_sync_latency_ms: 4
                    single_sync_error_type: RESPONSE_INVALID
                  }
                  sync_error_type: A_SYNC_FAILED
                  sync_latency_ms: 4
                })pb")));
}

TEST_F(LogBuilderTest, AddSyncResponseReportsPeriodicTasks) {
  struct Case {
    FetchReason::Type reason;
    int status_code;
    std::string periodic_part;
  };
  // An empty periodic_part means that the event must not have that part. The task error depends on
  // the status code alone, and UNSET is still expected as a present field after a 200.
  const Case cases[] = {
      {FetchReason::PERIODIC, 503,
       "periodic_task_info { task_error_type: SYNC_ERROR task_execution_ms: 8 }"},
      {FetchReason::PERIODIC, 200,
       "periodic_task_info { task_error_type: UNSET task_execution_ms: 8 }"},
      // Any status but 200 fails the task, also a 2xx the sync accepts.
      {FetchReason::PERIODIC, 204,
       "periodic_task_info { task_error_type: SYNC_ERROR task_execution_ms: 8 }"},
      {FetchReason::RETRY_AFTER, 503, ""},
      {FetchReason::UNSPECIFIED, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reason << " " << c.status_code);
    VantarelLogEvent event;
    // Has to come before AddSyncResponse, which takes no reason of its own and looks for PERIODIC
    // in the event.
    builder_.AddSyncRequest(4300, "", kOk, c.reason, &event);
    builder_.AddSyncResponse(&event, /*no_accounts=*/false, 2, 8, kOk,
                             HTTPResponse(c.status_code, "body", {}));
    // Checks presence on its own, because the comparison below would not tell a missing part from
    // one that was wrongly left out of the copy.
    EXPECT_EQ(event.has_periodic_task_info(), !c.periodic_part.empty());
    VantarelLogEvent expected_part =
        ParseText<VantarelLogEvent>(c.periodic_part);
    // Receives a copy of the periodic part alone, so the sync and application parts do not enter
    // the comparison. When the event has no such part it stays empty and must equal the message
    // parsed from empty text.
    VantarelLogEvent actual_part;
    if (event.has_periodic_task_info()) {
      *actual_part.mutable_periodic_task_info() = event.periodic_task_info();
    }
    EXPECT_THAT(actual_part, EqualsProto(expected_part));
  }
}

// Looks at which fields of the log event are set, not just at the values of the expected ones, so
// a field added to the wrapper later would make this test fail.
TEST(LogVantarelEventTest, WrapsTheEventWithItsTypeAndNothingElse) {
  const VantarelLogEvent event = ParseText<VantarelLogEvent>(R"pb(
    application_info { package_name: "pkg" user: "" }
    vantarel_api_error_info { error_code: 29511 }
  )pb");
  CapturingEventLogger event_logger;
  LogVantarelEvent(event_logger, event, VantarelLogEvent::GET_CONFIG_SNAPSHOT);

  const std::vector<LogEvent> events = event_logger.events();
  ASSERT_EQ(events.size(), 1u);
  const LogEvent& log_event = events[0];
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields returns the fields that are set, ordered by field number. ElementsAre can therefore
  // check the names in a fixed order and rule out extra ones.
  log_event.GetReflection()->ListFields(log_event, &fields);
  std::vector<std::string> names;
  for (const auto* field : fields) names.push_back(field->name());
  EXPECT_THAT(names, ElementsAre("source_extension", "event_code"));
  // The event code is the numeric value of the type passed in; GET_CONFIG_SNAPSHOT is 4.
  EXPECT_EQ(log_event.event_code(), 4);
  VantarelLogEvent parsed;
  // The extension holds the serialized event, so it is parsed back and compared as a message. The
  // empty user must survive the trip as a present field.
  ASSERT_TRUE(parsed.ParseFromString(log_event.source_extension()));
  EXPECT_THAT(parsed, EqualsProto(event));
}

// An event with no fields serializes to zero bytes. LogVantarelEvent writes through the mutable
// accessor, which marks the extension as present even when nothing is put into it.
TEST(LogVantarelEventTest, EmptyEventStillHasAnEmptySourceExtension) {
  CapturingEventLogger event_logger;
  LogVantarelEvent(event_logger, VantarelLogEvent(), VantarelLogEvent::SYNC);
  const std::vector<LogEvent> events = event_logger.events();
  ASSERT_EQ(events.size(), 1u);
  // The value check alone would not be enough, since an unset bytes field also reads as an empty
  // string.
  EXPECT_TRUE(events[0].has_source_extension());
  EXPECT_EQ(events[0].source_extension(), "");
  EXPECT_EQ(events[0].event_code(), 28);
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
