// Tests of the POST adapter: header parsing, the text form of outcomes, the
// mapping of outcomes to responses and statuses, and POSTs end to end.
#include "net/http/orvo_http_client.h"

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/network/testing/test_servers.h"
#include "platform/wininet/testing/additional_ca.h"

namespace wireless_halvern_kest_kestlog {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using orvo::base::ReferentPtr;
using orvo::net::ResponseInfo;
using orvo::net::SharedHeaders;

// The value keeps whatever follows the first colon, leading space included, so the further colons
// in a Date value stay in it.
TEST(ParseResponseHeadersTest, SplitsAtTheFirstColon) {
  struct Case {
    std::vector<std::string> lines;
    std::map<std::string, std::string> headers;
    std::vector<std::string> unparsed;
  };
  // A line starting with "HTTP/" is dropped as the status line only when it comes first: in the
  // third case it stands second and lands in unparsed. "HTTP" without the slash does not count as
  // a status line either. A repeated name keeps its last value, so "A: 1" followed by "A:2" gives
  // "2".
  const Case cases[] = {
      {{"HTTP/1.1 200 OK", "Content-Type: application/x-protobuf", "no colon"},
       {{"Content-Type", " application/x-protobuf"}},
       {"no colon"}},
      {{"Date: Mon, 21 Dec 2026 06:03:11 GMT"},
       {{"Date", " Mon, 21 Dec 2026 06:03:11 GMT"}},
       {}},
      {{"A: 1", "HTTP/1.1 200 OK", "A:2"}, {{"A", "2"}}, {"HTTP/1.1 200 OK"}},
      {{"HTTP/"}, {}, {}},
      {{"HTTP"}, {}, {"HTTP"}},
      {{"X-Empty:"}, {{"X-Empty", ""}}, {}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> headers;
    std::vector<std::string> unparsed;
    ParseResponseHeaders(c.lines, &headers, &unparsed);
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(unparsed, c.unparsed);
  }
}

// Builds an outcome by hand. With no lines, headers stays null rather than pointing at an empty
// list, which is also how ActiveRequest::Complete reports a missing header block.
ResponseInfo Info(int32_t id, int32_t type, int32_t code,
                  std::string description, std::vector<std::string> lines) {
  ResponseInfo info;
  info.request_id = id;
  info.type = type;
  info.code = code;
  info.description = std::move(description);
  if (!lines.empty()) {
    info.headers = ReferentPtr<SharedHeaders>(new SharedHeaders(std::move(lines)));
  }
  return info;
}

// Null headers print as nothing after "headers: ", while present ones start on a new line with two
// tabs each. The description is quoted and escaped, so a tab becomes \t and a quote \" in the
// text.
TEST(ResponseInfoTest, ToStringText) {
  EXPECT_EQ(Info(7, 0, 1, "", {}).ToString(),
            "ResponseInfo[id: 7, type: 0, code: 1, description: \"\", headers: ]");
  EXPECT_EQ(Info(9, 0, 2, "Status_IoFailed_1\t\"x\"", {"HTTP/1.1 500 No", "A: b"})
                .ToString(),
            "ResponseInfo[id: 9, type: 0, code: 2, description: "
            "\"Status_IoFailed_1\\t\\\"x\\\"\", headers: "
            "\n\t\tHTTP/1.1 500 No\n\t\tA: b]");
}

// The type decides first. Type 1 means that a server answered, so even a 500 is an ok result that
// carries its status code. Type 0 means no response, and then the code picks the status: 1 is
// cancelled, 2 is internal and the unlisted 9 falls to unknown.
TEST(HandleFetchResponseTest, MapsOutcomes) {
  struct Case {
    ResponseInfo info;
    std::optional<int32_t> status_code;  // a response
    absl::StatusCode code;               // else a failure
  };
  const Case cases[] = {
      {Info(1, 1, 500, "", {"HTTP/1.1 500 Oops", "K: v"}), 500,
       absl::StatusCode::kOk},
      {Info(2, 1, 400, "", {}), 400, absl::StatusCode::kOk},
      {Info(3, 0, 1, "", {}), std::nullopt, absl::StatusCode::kCancelled},
      {Info(4, 0, 2, "Status_ConnectFailed: 12029", {}), std::nullopt,
       absl::StatusCode::kInternal},
      {Info(5, 0, 9, "", {}), std::nullopt, absl::StatusCode::kUnknown},
  };
  for (const Case& c : cases) {
    absl::StatusOr<HttpClient::HttpResponse> result =
        HandleFetchResponse("the body", c.info);
    if (c.status_code) {
      ASSERT_TRUE(result.ok()) << result.status();
      EXPECT_EQ(result->status_code, *c.status_code);
      EXPECT_EQ(result->body, "the body");
      // The second case has null headers and is checked only for its code and body. In the first,
      // the exact match also proves that the status line does not show up as a header.
      if (c.info.headers != nullptr) {
        EXPECT_THAT(result->headers, ElementsAre(Pair("K", " v")));
      }
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.status().code(), c.code);
      // The whole ToString text becomes the status message, which is why the end-to-end tests
      // below can look for the id prefix and the description in it.
      EXPECT_EQ(result.status().message(), c.info.ToString());
    }
  }
}

// Collects one completion.
struct Outcome {
  absl::Notification done;
  absl::StatusOr<HttpClient::HttpResponse> result;

  // The callback keeps a pointer to this Outcome, so the Outcome must live until the completion
  // has run. A second completion would abort the test, because an absl::Notification may be
  // notified only once.
  HttpClient::Completion Callback() {
    return [this](absl::StatusOr<HttpClient::HttpResponse> r) {
      // The result must be stored before Notify: the test thread reads it without a lock once it
      // has seen the notification.
      result = std::move(r);
      done.Notify();
    };
  }
  // Gives false after a minute, so a lost completion fails the test instead of hanging it.
  bool Wait() { return done.WaitForNotificationWithTimeout(absl::Seconds(60)); }
};

class OrvoHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok());
    kest::wininet::SetAdditionalCaFileForTesting(certificates_.ca_path());
    server_ = std::make_unique<orvo::net::testing::LoopbackServer>(
        certificates_.cert_path(), certificates_.key_path());
    // The handlers are registered before Start, so the server never looks up a route while the
    // table is still being filled.
    server_->server().Post("/log", [](const httplib::Request& request,
                                      httplib::Response& r) {
      // Echoing the request's token as a response header lets one POST check headers in both
      // directions.
      r.set_header("X-Seen", request.get_header_value("X-Token"));
      r.set_content("got " + request.body, "application/x-protobuf");
    });
    server_->server().Post("/fail", [](const httplib::Request&,
                                       httplib::Response& r) {
      r.status = 500;
      r.set_content("oops", "text/plain");
    });
    server_->server().Post("/stall", [this](const httplib::Request&,
                                            httplib::Response& r) {
      // Holds the request open until Release, so a test can cancel it while it is surely
      // unfinished.
      server_->WaitForRelease();
      r.set_content("late", "text/plain");
    });
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    // A /stall handler can still be blocked after its client has given up. It has to be let go
    // before the fixture destroys the server.
    server_->Release();
    kest::wininet::SetAdditionalCaFileForTesting("");
  }

  orvo::net::testing::TestCertificates certificates_;
  std::unique_ptr<orvo::net::testing::LoopbackServer> server_;
};

TEST_F(OrvoHttpClientTest, PostsAndReturnsResponses) {
  OrvoHttpClient client;
  Outcome ok, failed;
  client.SendPostHttpRequestAsync(server_->Url("/log"), "payload",
                                  {{"X-Token", "t1"}}, ok.Callback());
  client.SendPostHttpRequestAsync(server_->Url("/fail"), "", {},
                                  failed.Callback());
  ASSERT_TRUE(ok.Wait());
  ASSERT_TRUE(ok.result.ok()) << ok.result.status();
  EXPECT_EQ(ok.result->status_code, 200);
  EXPECT_EQ(ok.result->body, "got payload");
  // The space after the colon is still there because the adapter hands on values as
  // ParseResponseHeaders split them.
  EXPECT_EQ(ok.result->headers["X-Seen"], " t1");
  EXPECT_EQ(ok.result->headers["Content-Type"], " application/x-protobuf");
  EXPECT_TRUE(ok.result->unparsed_headers.empty());

  ASSERT_TRUE(failed.Wait());
  ASSERT_TRUE(failed.result.ok()) << failed.result.status();
  // A 500 is still an ok result, since a response arrived. The handler sent "oops", but the body
  // is expected to be empty here.
  EXPECT_EQ(failed.result->status_code, 500);
  EXPECT_EQ(failed.result->body, "");
}

TEST_F(OrvoHttpClientTest, CancelFunctionAndDestructionCancel) {
  // Both outcomes are declared outside the client's scope because the client's destructor still
  // calls a completion that writes to one of them.
  Outcome cancelled, at_destruction;
  {
    OrvoHttpClient client;
    HttpClient::CancelFunction cancel = client.SendPostHttpRequestAsync(
        server_->Url("/stall"), "x", {}, cancelled.Callback());
    client.SendPostHttpRequestAsync(server_->Url("/stall"), "y", {},
                                    at_destruction.Callback());
    cancel();
    // No wait is needed: the cancel function runs the completion before it returns.
    ASSERT_TRUE(cancelled.done.HasBeenNotified());
  }
  // The second request was never cancelled by hand. Leaving the scope destroyed the client, and
  // that must have completed it before the destructor returned.
  ASSERT_TRUE(at_destruction.done.HasBeenNotified());
  for (Outcome* outcome : {&cancelled, &at_destruction}) {
    ASSERT_FALSE(outcome->result.ok());
    EXPECT_EQ(outcome->result.status().code(), absl::StatusCode::kCancelled);
    EXPECT_THAT(std::string(outcome->result.status().message()),
                StartsWith("ResponseInfo[id: "));
  }
}

// Nothing listens on the chosen port, so no response exists and the outcome is a type 0 failure
// rather than a status code.
TEST_F(OrvoHttpClientTest, RefusedConnectionIsInternal) {
  OrvoHttpClient client;
  Outcome refused;
  client.SendPostHttpRequestAsync(
      "http://127.0.0.1:" + std::to_string(orvo::net::testing::UnusedPort()) +
          "/log",
      "x", {}, refused.Callback());
  ASSERT_TRUE(refused.Wait());
  ASSERT_FALSE(refused.result.ok());
  EXPECT_EQ(refused.result.status().code(), absl::StatusCode::kInternal);
  EXPECT_THAT(std::string(refused.result.status().message()),
              HasSubstr("Status_ConnectFailed: 12029"));
}

}  // namespace
}  // namespace wireless_halvern_kest_kestlog
