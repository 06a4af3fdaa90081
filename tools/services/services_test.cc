// End-to-end tests of the service stand-ins over loopback HTTPS, posted
// through OrvoHttpClient trusting the development CA.
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"
#include "config/core/proto/experiments.pb.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/http/orvo_http_client.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tests/support/subprocess.h"
#include "tools/services/config_service.h"
#include "tools/services/crash_service.h"
#include "tools/services/dev_certificates.h"
#include "tools/services/https_listener.h"
#include "tools/services/log_service.h"
#include "tools/services/testing_minidump.h"
#include "tools/services/testing_printed_lines.h"

namespace kest::services {
namespace {

using experiments::skewbeam::ApplicationRequest;
using experiments::skewbeam::ExperimentsAndConfigsRequest;
using experiments::skewbeam::ExperimentsAndConfigsResponse;
using experiments::skewbeam::FetchReason;
using experiments::skewbeam::Param;
using experiments::skewbeam::ParamPartition;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using wireless_halvern_kest_kestlog::HttpClient;
using wireless_halvern_kest_kestlog::OrvoHttpClient;

using Lines = testing::PrintedLines;

// Turns the asynchronous client into a blocking call, with a new client for each request. Only
// transport failures give an error status; an answer such as 400 or 503 is an OK result whose
// status_code the test must check.
absl::StatusOr<HttpClient::HttpResponse> Post(
    const std::string& url, const std::string& body,
    std::map<std::string, std::string> headers = {}) {
  OrvoHttpClient client;
  absl::Notification done;
  absl::StatusOr<HttpClient::HttpResponse> result;
  client.SendPostHttpRequestAsync(url, body, std::move(headers),
                                  [&](absl::StatusOr<HttpClient::HttpResponse> r) {
                                    // The result is stored before Notify, which makes the write
                                    // visible to the waiting thread.
                                    result = std::move(r);
                                    done.Notify();
                                  });
  // The limit turns a lost completion into a test failure instead of a hang.
  if (!done.WaitForNotificationWithTimeout(absl::Seconds(60))) {
    return absl::DeadlineExceededError("no completion");
  }
  return result;
}

std::string Header(const HttpClient::HttpResponse& response,
                   const std::string& name) {
  auto it = response.headers.find(name);
  // A visible marker rather than an empty string, so that a missing header and an empty one can be
  // told apart.
  if (it == response.headers.end()) return "<none>";
  // Blanks around the value are dropped, so comparisons depend on the value alone.
  return std::string(absl::StripAsciiWhitespace(it->second));
}

// One development certificate set for the whole suite, trusted through the
// test CA setting only.
class ServicesTest : public ::testing::Test {
 protected:
  // Runs once for each derived suite, so the config, log and crash suites each make their own
  // certificates and free them in TearDownTestSuite.
  static void SetUpTestSuite() {
    cert_folder_ = new kest::win32::testing::TempFolder();
    absl::StatusOr<DevCertificates> made =
        EnsureDevCertificates(cert_folder_->Child("certs"));
    // Stops here on failure, since the next line dereferences the result; certificates_ is then
    // not set.
    ASSERT_TRUE(made.ok()) << made.status();
    certificates_ = new DevCertificates(*made);
  }
  static void TearDownTestSuite() {
    delete certificates_;
    delete cert_folder_;
  }
  void SetUp() override {
    // Makes a failed suite set-up show as a clear test failure.
    ASSERT_NE(certificates_, nullptr);
    kest::wininet::SetAdditionalCaFileForTesting(certificates_->ca_path);
  }
  // The setting is not tied to the fixture object, so it has to be cleared by hand to keep it from
  // later tests.
  void TearDown() override { kest::wininet::SetAdditionalCaFileForTesting(""); }

  // Pointers rather than objects, so that creation and deletion follow the suite's set-up and
  // tear-down and not static initialization.
  static kest::win32::testing::TempFolder* cert_folder_;
  static DevCertificates* certificates_;
  kest::win32::testing::TempFolder folder_;
  // As a base class member it is destroyed after the services and listeners of the derived
  // fixtures, which may still print into its sink.
  Lines lines_;
};

kest::win32::testing::TempFolder* ServicesTest::cert_folder_ = nullptr;
DevCertificates* ServicesTest::certificates_ = nullptr;

class ConfigServiceTest : public ServicesTest {
 protected:
  // The file is written empty before the service exists, so its path can be read from the first
  // request on. The handler is registered before the listener starts, and port 0 avoids clashes
  // between test runs.
  void SetUp() override {
    ServicesTest::SetUp();
    flag_path_ = folder_.Child("flags.txt");
    WriteFlags("");
    service_ = std::make_unique<ConfigService>(flag_path_, lines_.Sink());
    listener_ = std::make_unique<HttpsListener>(*certificates_);
    service_->Register(listener_->server());
    ASSERT_TRUE(listener_->Start(0).ok());
  }

  void WriteFlags(const std::string& text) {
    // Old content is replaced, and the temporary stream is closed at the end of the statement, so
    // the next request sees the whole new text.
    std::ofstream(flag_path_, std::ios::trunc) << text;
  }
  // The query values come back in the service's printed line as "query r=6 c=4300". The host can
  // be chosen because the certificate has to cover both the address and "localhost".
  std::string Url(const std::string& host = "127.0.0.1") const {
    return absl::StrCat("https://", host, ":", listener_->port(), kConfigPath,
                        "?r=6&c=4300");
  }

  std::string flag_path_;
  // Declared before the listener and so destroyed after it, because the listener's server calls
  // into the service.
  std::unique_ptr<ConfigService> service_;
  std::unique_ptr<HttpsListener> listener_;
};

// Adds one application scope. The tests use index -1 as well as 0, and the service prints the
// value as the account.
void AddApplication(ExperimentsAndConfigsRequest* request,
                    const std::string& package, int64_t version, int index) {
  ApplicationRequest& application = *request->add_application_request();
  application.mutable_scope()->set_config_package(package);
  application.mutable_scope()->set_version_code(version);
  application.mutable_scope()->mutable_device_account()->set_auth_token_index(
      index);
  application.set_application_properties("");
  // Tells the service that the client already holds partition 1 with tag "old". The flag file has
  // "new" for that partition, so the answer shows which side the tag came from.
  auto& tag = *application.add_param_partition_tag();
  tag.set_id(1);
  tag.set_tag("old");
}

// The cookie and configuration version stand before the first package and apply to the whole
// answer. Each package line opens a section, and each partition line takes the flags after it. The
// raw string starts with a line break, so the file also begins with an empty line.
constexpr char kTwoPackages[] = R"(
cookie server-cookie
server_configuration_version 42
package game
experiment_token exp-1
server_trigger_token trigger-1
tokens_tag tags-1
partition 1 new
int players 8
bool news true
float rate 0.25
string greeting hello
extension blob 0a01
novalue gone
package launcher
partition 7 p7
string channel beta
)";

// Covers the full path from flag file to answer: header fields, scopes, each kind of flag value
// and the printed lines.
TEST_F(ConfigServiceTest, AnswersEveryRequestedPackageWithItsFlags) {
  WriteFlags(kTwoPackages);
  ExperimentsAndConfigsRequest request;
  request.set_fetch_reason(FetchReason::NEW_APPLICATION);
  request.set_client_type(4300);
  // Eleven characters, matching the "cookie of 11 bytes" expected below, where the text itself
  // must not appear.
  request.mutable_client_properties()->set_pseudonymous_cookie("sent-cookie");
  AddApplication(&request, "game", 3, -1);
  AddApplication(&request, "game", 3, 0);
  AddApplication(&request, "launcher", 11, -1);
  AddApplication(&request, "unknown", 1, -1);

  // The two tokens joined by "+" must be counted as "2 account tokens" without being printed.
  absl::StatusOr<HttpClient::HttpResponse> http =
      Post(Url(), request.SerializeAsString(),
           {{"Content-Type", "application/x-protobuf"},
            {"Authorization", "Bearer secret-a+secret-b"}});
  ASSERT_TRUE(http.ok()) << http.status();
  ASSERT_EQ(http->status_code, 200);
  EXPECT_EQ(Header(*http, "Retry-After"), "<none>");
  ExperimentsAndConfigsResponse response;
  ASSERT_TRUE(response.ParseFromString(http->body));
  EXPECT_EQ(response.pseudonymous_cookie(), "server-cookie");
  EXPECT_EQ(response.server_configuration_version(), 42);

  // One answer per known package and account, under the scope requested.
  ASSERT_EQ(response.application_response_size(), 3);
  struct Expected {
    const char* package;
    int64_t version;
    int index;
  };
  // In request order. The same package under two accounts gives two separate answers.
  const Expected expected[] = {{"game", 3, -1}, {"game", 3, 0}, {"launcher", 11, -1}};
  for (int i = 0; i < 3; ++i) {
    const auto& scope = response.application_response(i).scope();
    EXPECT_EQ(scope.config_package(), expected[i].package);
    EXPECT_EQ(scope.version_code(), expected[i].version);
    // An unset index would read as its default value, so presence is checked before the number is
    // compared.
    ASSERT_TRUE(scope.device_account().has_auth_token_index());
    EXPECT_EQ(scope.device_account().auth_token_index(), expected[i].index);
  }
  const auto& game = response.application_response(0);
  EXPECT_EQ(game.experiment_token(), "exp-1");
  EXPECT_EQ(game.server_trigger_token(), "trigger-1");
  EXPECT_EQ(game.tokens_tag(), "tags-1");
  ASSERT_EQ(game.param_partition_size(), 1);
  const ParamPartition& partition = game.param_partition(0);
  EXPECT_EQ(partition.param_partition_tag().id(), 1);
  // The tag of the file, not the "old" one that the client sent.
  EXPECT_EQ(partition.param_partition_tag().tag(), "new");
  // Presence is checked first, since an unset enum would also read as a default value.
  ASSERT_TRUE(partition.has_update_type());
  EXPECT_EQ(partition.update_type(), ParamPartition::REPLACE);
  // Five flags with a value and the one marked novalue, in file order, so the indexes below follow
  // kTwoPackages.
  ASSERT_EQ(partition.param_size(), 6);
  EXPECT_EQ(partition.param(0).int_value(), 8);
  EXPECT_EQ(partition.param(1).bool_value(), true);
  // Exact comparison works because 0.25 has an exact binary form.
  EXPECT_EQ(partition.param(2).float64_value(), 0.25);
  EXPECT_EQ(partition.param(3).string_value(), "hello");
  // The blob is written in hex in the file: 0a01 becomes the two bytes 0x0A and 0x01, and 0x0A is
  // the line feed.
  EXPECT_EQ(partition.param(4).extension_value().serialized_value(), "\n\x01");
  // A novalue flag is still sent, with a type that says it has no value.
  EXPECT_EQ(partition.param(5).value_type(), Param::UNKNOWN);
  const auto& launcher = response.application_response(2);
  // The token belongs to "game" alone; it must not carry over into the section of the next
  // package.
  EXPECT_FALSE(launcher.has_experiment_token());
  ASSERT_EQ(launcher.param_partition_size(), 1);
  EXPECT_EQ(launcher.param_partition(0).param_partition_tag().id(), 7);
  EXPECT_EQ(launcher.param_partition(0).param(0).string_value(), "beta");

  // One line per application request; no cookie or token in the clear.
  const std::vector<std::string> lines = lines_.Take();
  // Shared by all four lines, because the service repeats the details of the whole request on each
  // application's line.
  const auto common = AllOf(
      HasSubstr("query r=6 c=4300, reason NEW_APPLICATION (6), client type 4300"),
      HasSubstr("cookie of 11 bytes, 2 account tokens"),
      Not(HasSubstr("sent-cookie")), Not(HasSubstr("secret")));
  EXPECT_THAT(
      lines,
      ElementsAre(
          AllOf(common, HasSubstr("package \"game\" version 3, account -1, "
                                  "partitions [1 \"old\"] -> 1 partitions, 6 flags")),
          AllOf(common, HasSubstr("package \"game\" version 3, account 0")),
          AllOf(common, HasSubstr("\"launcher\" version 11, account -1, "
                                  "partitions [1 \"old\"] -> 1 partitions, 1 flags")),
          AllOf(common, HasSubstr("\"unknown\""),
                HasSubstr("-> not in the flag file"))));
}

// One running service is asked again after each edit of the file, so a cached copy would fail from
// the second case on.
TEST_F(ConfigServiceTest, StatusAndRetryAfterFollowTheFileAsEdited) {
  ExperimentsAndConfigsRequest request;
  request.set_fetch_reason(FetchReason::PERIODIC);
  AddApplication(&request, "game", 1, -1);
  struct Case {
    std::string settings;
    int status;
    std::string retry_after;
    bool answer;  // a parsable answer with the package
  };
  // The first three cases keep status 200 and must carry the package; with any other status here
  // the body must be empty. Retry-After is independent of the status, as the cases with 120 and
  // 300 show.
  const Case cases[] = {
      {"", 200, "<none>", true},
      {"retry_after 120", 200, "120", true},
      {"retry_after 12x", 200, "12x", true},  // sent as written
      {"status 503\nretry_after 300", 503, "300", false},
      {"status 500", 500, "<none>", false},
      {"status 400", 400, "<none>", false},
  };
  for (const Case& c : cases) {
    // The file is read again for each request.
    WriteFlags(c.settings + "\npackage game\nint x 1\n");
    absl::StatusOr<HttpClient::HttpResponse> http =
        Post(Url(), request.SerializeAsString());
    ASSERT_TRUE(http.ok()) << http.status();
    EXPECT_EQ(http->status_code, c.status) << c.settings;
    EXPECT_EQ(Header(*http, "Retry-After"), c.retry_after) << c.settings;
    ExperimentsAndConfigsResponse response;
    if (c.answer) {
      ASSERT_TRUE(response.ParseFromString(http->body));
      EXPECT_EQ(response.application_response_size(), 1) << c.settings;
    } else {
      // Compared as text, since an empty body would also parse as a valid, empty message.
      EXPECT_EQ(http->body, "") << c.settings;
    }
  }
  const std::vector<std::string> lines = lines_.Take();
  // Each request holds a single application, so there is one line per case and the index of a line
  // is the index of its case.
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_THAT(lines[1], HasSubstr("-> 1 partitions, 1 flags, Retry-After \"120\""));
  EXPECT_THAT(lines[3], HasSubstr("-> status 503, Retry-After \"300\""));
}

// Separates two kinds of failure: a request that does not parse is answered 400, a flag file that
// does not parse 500.
TEST_F(ConfigServiceTest, RefusesWhatItCannotUse) {
  struct Case {
    std::string flags;
    std::string body;
    int status;
    std::string line;
  };
  // The two 0xFF bytes begin a number that never ends, so no message can be parsed from them. The
  // empty body of the second case is a valid request, which leaves the flag file as the only
  // error.
  const Case cases[] = {
      {"package p", "\xff\xff", 400, "request body of 2 bytes does not parse"},
      {"package p\nbool b maybe", "", 500, "flags.txt:2: a bool is true or false"},
  };
  for (const Case& c : cases) {
    WriteFlags(c.flags);
    absl::StatusOr<HttpClient::HttpResponse> http = Post(Url(), c.body);
    ASSERT_TRUE(http.ok()) << http.status();
    EXPECT_EQ(http->status_code, c.status);
    // Expects exactly one line, so Take must also empty the collector between the cases.
    EXPECT_THAT(lines_.Take(), ElementsAre(HasSubstr(c.line)));
  }
  // A request without application requests still gets a line and an answer.
  WriteFlags("package p");
  // An empty body parses as a request with no fields set, so it is answered like any other.
  absl::StatusOr<HttpClient::HttpResponse> http = Post(Url(), "");
  ASSERT_TRUE(http.ok()) << http.status();
  EXPECT_EQ(http->status_code, 200);
  EXPECT_THAT(lines_.Take(),
              ElementsAre(HasSubstr("no application requests -> no packages")));
}

TEST_F(ConfigServiceTest, CertificateCoversLocalhostAndIsKeptAcrossRuns) {
  // The library's development default host is "localhost".
  absl::StatusOr<HttpClient::HttpResponse> http = Post(Url("localhost"), "");
  ASSERT_TRUE(http.ok()) << http.status();
  EXPECT_EQ(http->status_code, 200);

  // Reads the file byte for byte, white space included. A file that cannot be opened gives an
  // empty string, which is why the CA text is checked for content below.
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Both files are read before the second call, which could otherwise overwrite them unnoticed.
  const std::string ca = read(certificates_->ca_path);
  const std::string cert = read(certificates_->cert_path);
  ASSERT_FALSE(ca.empty());
  // The same folder as in the suite's set-up, so this acts as a second run of the program. A new
  // set would have different bytes.
  absl::StatusOr<DevCertificates> again =
      EnsureDevCertificates(cert_folder_->Child("certs"));
  ASSERT_TRUE(again.ok()) << again.status();
  EXPECT_EQ(read(again->ca_path), ca);
  EXPECT_EQ(read(again->cert_path), cert);
}

// Two programs started at once on a fresh folder must not mix their sets:
// the server certificate is always signed by the CA beside it.
TEST(DevCertificatesTest, ConcurrentFirstRunsLeaveOneMatchingSet) {
  // Not the suite's folder: all three threads must find it without certificates.
  kest::win32::testing::TempFolder folder;
  const std::string dir = folder.Child("certs");
  // One slot per thread, filled with an error so that a run that stored nothing would fail. The
  // vector does not grow afterwards, so the references held by the threads stay valid.
  std::vector<absl::StatusOr<DevCertificates>> made(3, absl::UnknownError(""));
  std::vector<std::thread> runs;
  for (auto& result : made) {
    // result refers to the vector's element, so capturing it by reference remains correct after
    // the loop moves on.
    runs.emplace_back([&result, &dir] { result = EnsureDevCertificates(dir); });
  }
  // All threads must have finished before their results are read.
  for (std::thread& run : runs) run.join();
  for (const auto& result : made) ASSERT_TRUE(result.ok()) << result.status();
  // An independent check by the openssl tool: it accepts the server certificate only if the CA
  // file verifies its signature. The first result's paths are enough, since all runs used the same
  // folder.
  const kest::testing::SubprocessResult verify = kest::testing::RunSubprocess(
      {"/usr/bin/openssl", "verify", "-CAfile", made[0]->ca_path,
       made[0]->cert_path},
      {});
  // A program that did not exit by itself counts as a failure too, and its error text is shown.
  EXPECT_TRUE(verify.exited && verify.exit_code == 0) << verify.stderr_text;
}

TEST_F(ConfigServiceTest, UntrustedWithoutTheTestCaSetting) {
  // Undoes what the fixture's SetUp has just set, so the client no longer knows the development
  // CA.
  kest::wininet::SetAdditionalCaFileForTesting("");
  absl::StatusOr<HttpClient::HttpResponse> http = Post(Url(), "");
  EXPECT_FALSE(http.ok());
  // The connection fails during the TLS handshake, before any request reaches the service, so
  // nothing may be printed.
  EXPECT_TRUE(lines_.Take().empty());
}

class LogServiceTest : public ServicesTest {
 protected:
  // Starts a service that answers with `wait_millis`.
  void Start(int64_t wait_millis) {
    // A fresh service also means counts that start at zero, which the test with two waits relies
    // on.
    service_ = std::make_unique<LogService>(wait_millis, lines_.Sink());
    listener_ = std::make_unique<HttpsListener>(*certificates_);
    service_->Register(listener_->server());
    ASSERT_TRUE(listener_->Start(0).ok());
  }
  std::string Url() const {
    return absl::StrCat("https://127.0.0.1:", listener_->port(), kLogPath);
  }

  // Declared before the listener so that the listener, whose server calls the service, is
  // destroyed first.
  std::unique_ptr<LogService> service_;
  std::unique_ptr<HttpsListener> listener_;
};

// Builds a request with both forms of event: one log_event for each code, and `serialized` opaque
// entries. The service must count the two forms separately and add them up.
wireless_halvern_kest_kestlog::LogRequest MakeLogRequest(
    const std::vector<int>& codes, int serialized) {
  wireless_halvern_kest_kestlog::LogRequest request;
  request.set_log_source(wireless_halvern_kest_kestlog::LogSourceEnum::VANTAREL);
  for (int code : codes) request.add_log_event()->set_event_code(code);
  for (int i = 0; i < serialized; ++i) request.add_serialized_log_events("e");
  return request;
}

TEST_F(LogServiceTest, CountsEventsAndAnswersTheConfiguredWait) {
  // A wait of 0 is written too: an empty answer would mean the client's own
  // longer default wait.
  for (int64_t wait : {int64_t{5000}, int64_t{0}}) {
    // The service is rebuilt for each wait, so the expected counts and request numbers are the
    // same in both rounds.
    Start(wait);
    // Three plain events and two serialized ones make 5; the second request adds one, which gives
    // the total of 6.
    absl::StatusOr<HttpClient::HttpResponse> first =
        Post(Url(), MakeLogRequest({28, 28, 30}, 2).SerializeAsString());
    absl::StatusOr<HttpClient::HttpResponse> second =
        Post(Url(), MakeLogRequest({28}, 0).SerializeAsString());
    for (const auto* http : {&first, &second}) {
      ASSERT_TRUE(http->ok()) << http->status();
      EXPECT_EQ((*http)->status_code, 200);
      wireless_halvern_kest_kestlog::LogResponse response;
      // A response without the wait field would be empty and would still parse, so the size and
      // the field's presence are both checked before the value.
      ASSERT_FALSE((*http)->body.empty());
      ASSERT_TRUE(response.ParseFromString((*http)->body));
      ASSERT_TRUE(response.has_next_request_wait_millis());
      EXPECT_EQ(response.next_request_wait_millis(), wait);
    }
    EXPECT_EQ(service_->request_count(), 2);
    EXPECT_EQ(service_->event_count(), 6);
    // Equal codes are grouped with their number, so 28, 28, 30 appears as "28 x2, 30 x1". The
    // total at the end of each line runs over all requests so far.
    EXPECT_THAT(
        lines_.Take(),
        ElementsAre(
            HasSubstr(absl::StrCat(
                "log: request 1, source VANTAREL (69), 3 events (codes 28 x2, "
                "30 x1), 2 serialized events; 5 events in all; answering wait ",
                wait, " ms")),
            HasSubstr("log: request 2, source VANTAREL (69), 1 events (codes "
                      "28 x1), 0 serialized events; 6 events in all")));
  }
}

TEST_F(LogServiceTest, MalformedRequestIsRefusedAndNotCounted) {
  Start(0);
  // Three bytes that each announce a following byte, so the number they begin is cut off and
  // parsing must fail.
  absl::StatusOr<HttpClient::HttpResponse> http = Post(Url(), "\xff\xff\xff");
  // A refusal is still a completed exchange; the 400 shows only in the status code.
  ASSERT_TRUE(http.ok()) << http.status();
  EXPECT_EQ(http->status_code, 400);
  // Counts cover decoded requests only, so the refused one must leave both at zero.
  EXPECT_EQ(service_->request_count(), 0);
  EXPECT_EQ(service_->event_count(), 0);
  EXPECT_THAT(lines_.Take(), ElementsAre(HasSubstr("does not parse")));
}

class CrashServiceTest : public ServicesTest {
 protected:
  // The limits can be lowered by a test, which allows it to exceed them with a small upload.
  void Start(UploadLimits limits = {}) {
    service_ = std::make_unique<CrashService>(lines_.Sink(), limits);
    listener_ = std::make_unique<HttpsListener>(*certificates_);
    service_->Register(listener_->server());
    ASSERT_TRUE(listener_->Start(0).ok());
  }
  // The default type names the boundary that the multipart bodies of these tests are built with;
  // without the right boundary the service could not split the parts. Tests pass another type to
  // send something that is not a form.
  absl::StatusOr<HttpClient::HttpResponse> Upload(
      const std::string& body,
      const std::string& type = absl::StrCat("multipart/form-data; boundary=",
                                             testing::kTestBoundary)) {
    return Post(absl::StrCat("https://localhost:", listener_->port(), kCrashReportPath),
                body, {{"Content-Type", type}});
  }

  std::unique_ptr<CrashService> service_;
  std::unique_ptr<HttpsListener> listener_;
};

TEST_F(CrashServiceTest, AcceptedReportIsPrintedAndAnsweredWithItsId) {
  Start();
  // The types are deliberately not in numeric order: the printed lines must follow the directory,
  // 7 before 3.
  const std::string dump =
      testing::BuildMinidump({{7, std::string(56, 's')}, {3, std::string(52, 't')}});
  absl::StatusOr<HttpClient::HttpResponse> http = Upload(testing::BuildMultipart(
      {{"prod", "Duskharbor"}, {"ver", "1.0"}}, "crash.dmp", dump));
  ASSERT_TRUE(http.ok()) << http.status();
  EXPECT_EQ(http->status_code, 200);
  // The answer is the bare report id, 16 lowercase hex digits with no line break.
  EXPECT_EQ(http->body.size(), 16u);
  EXPECT_EQ(http->body.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(service_->report_count(), 1);
  // The id is not known in advance, so it is taken from the answer; this also shows that client
  // and log line carry the same one.
  EXPECT_THAT(lines_.Take(),
              ElementsAre(absl::StrCat("crash: report 1, id ", http->body,
                                       ": 2 annotations, minidump \"crash.dmp\" of ",
                                       dump.size(), " bytes, 2 streams"),
                          "crash:   annotation \"prod\" = \"Duskharbor\"",
                          "crash:   annotation \"ver\" = \"1.0\"",
                          "crash:   stream SystemInfoStream (7): 56 bytes",
                          "crash:   stream ThreadListStream (3): 52 bytes"));
}

TEST_F(CrashServiceTest, RefusedUploadsAreAnswered400AndNotCounted) {
  UploadLimits limits;
  // Low enough that a field of 17 characters is one byte too long, while the short fields of the
  // other cases still pass.
  limits.max_field_bytes = 16;
  Start(limits);
  const std::string dump = testing::BuildMinidump({{7, "s"}});
  // Built with two different types and then patched. The directory starts at 32 and an entry takes
  // 12 bytes, so byte 44 is the lowest byte of the second type; it turns 8 into 7, and the rest of
  // the dump stays valid.
  std::string duplicate = testing::BuildMinidump({{7, "s"}, {8, "t"}});
  duplicate[32 + 12] = 7;  // the second entry's type
  // An empty type stands for the default multipart type of Upload. Each case breaks one thing, and
  // why is the part of the printed reason that identifies it.
  const struct {
    const char* name;
    std::string body;
    std::string type;
    const char* why;
  } cases[] = {
      {"not a form", dump, "application/octet-stream", "not a multipart form"},
      {"no dump", testing::BuildMultipart({{"prod", "x"}}, "", ""), "",
       "no minidump file part"},
      {"not a minidump", testing::BuildMultipart({}, "crash.dmp", "MDMP?"), "",
       "minidump refused: 5 bytes"},
      {"duplicate stream", testing::BuildMultipart({}, "crash.dmp", duplicate), "",
       "SystemInfoStream (7) twice"},
      {"field too long", testing::BuildMultipart({{"prod", std::string(17, 'x')}}, "c", dump),
       "", "part \"prod\" longer than 16 bytes"},
      {"unterminated body", testing::BuildMultipart({{"prod", "x"}}, "", "").substr(0, 40),
       "", "the multipart body does not parse"},
  };
  // All cases go to one service, so a refused upload must also not disturb those that follow.
  for (const auto& c : cases) {
    // Adds the name of the case to any failure inside the loop.
    SCOPED_TRACE(c.name);
    absl::StatusOr<HttpClient::HttpResponse> http =
        c.type.empty() ? Upload(c.body) : Upload(c.body, c.type);
    ASSERT_TRUE(http.ok()) << http.status();
    EXPECT_EQ(http->status_code, 400);
    // Exactly one line for each refusal, so a rejected upload must not print any of its
    // annotations or streams.
    EXPECT_THAT(lines_.Take(),
                ElementsAre(AllOf(HasSubstr("crash: upload refused: "), HasSubstr(c.why),
                                  HasSubstr("; answering 400"))));
  }
  // Checked once after all cases, since a single counted refusal would already make it nonzero.
  EXPECT_EQ(service_->report_count(), 0);
}

}  // namespace
}  // namespace kest::services
