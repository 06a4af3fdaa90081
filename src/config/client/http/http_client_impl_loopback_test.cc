// The HTTP component through its own WinINet network manager against a
// loopback HTTPS server: a post with tokens, a transport failure, and a
// shutdown that cancels a request in flight.
#include <httplib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "config/client/http/http_client_impl.h"
#include "config/core/testing/capturing_logger.h"
#include "gtest/gtest.h"
#include "net/network/testing/test_servers.h"
#include "platform/wininet/testing/additional_ca.h"

namespace portablevantarel {
namespace components {
namespace {

using ::experiments::vantarel::HTTPRequest;
using ::experiments::vantarel::HTTPResponse;

// One request's response and network event.
struct Outcome {
  absl::Mutex mu;
  absl::Notification responded;
  std::optional<HTTPResponse> response ABSL_GUARDED_BY(mu);

  // The callback captures this, so the Outcome must stay alive until the response is in. A
  // Notification may be notified only once, so each Outcome serves a single request.
  HTTPClientImpl::Completion Completion() {
    return [this](HTTPResponse r) {
      {
        // The response is stored before Notify, so a test that wakes up finds it set.
        absl::MutexLock lock(&mu);
        response = std::move(r);
      }
      responded.Notify();
    };
  }
};

class HTTPClientImplLoopbackTest : public ::testing::Test {
 protected:
  // Both routes are added before Start, so no request can arrive ahead of its handler.
  void SetUp() override {
    ASSERT_TRUE(certificates_.ok());
    kest::wininet::SetAdditionalCaFileForTesting(certificates_.ca_path());
    server_ = std::make_unique<orvo::net::testing::LoopbackServer>(
        certificates_.cert_path(), certificates_.key_path());
    // Echoes the request's Authorization and Content-Type in response headers, so a test can check
    // what reached the server from the response alone.
    server_->server().Post("/sync", [](const httplib::Request& request,
                                       httplib::Response& r) {
      r.set_header("Retry-After", "120");
      r.set_header("X-Auth", request.get_header_value("Authorization"));
      r.set_header("X-Type", request.get_header_value("Content-Type"));
      r.set_content("got " + request.body, "application/x-protobuf");
    });
    server_->server().Post("/stall", [this](const httplib::Request&,
                                            httplib::Response& r) {
      // Holds the request open until TearDown calls Release, so within the test it can end only by
      // being cancelled.
      server_->WaitForRelease();
      r.set_content("late", "text/plain");
    });
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    // Lets a handler still held in /stall return before server_ is destroyed with the fixture.
    server_->Release();
    kest::wininet::SetAdditionalCaFileForTesting("");
  }

  // Borrows both pointers. The tests declare the mutex and vector ahead of the client, so they
  // outlive it and the completions its destructor waits for.
  HTTPClientImpl::NetworkEventCallable EventsInto(
      std::vector<NetworkEvent>* events, absl::Mutex* mu) {
    return [events, mu](NetworkEvent event) {
      absl::MutexLock lock(mu);
      events->push_back(event);
    };
  }

  orvo::net::testing::TestCertificates certificates_;
  std::unique_ptr<orvo::net::testing::LoopbackServer> server_;
  // A fixture member, so it outlives the clients local to the test bodies, as HTTPClientImpl
  // requires of its logger.
  experiments::vantarel::testing::CapturingLogger logger_;
};

TEST_F(HTTPClientImplLoopbackTest, PostsWithTokensAndReadsTheResponse) {
  absl::Mutex mu;
  std::vector<NetworkEvent> events;
  HTTPClientImpl client(&logger_, EventsInto(&events, &mu));
  std::map<std::string, std::string> tokens = {{"account", "tok-1"}};
  client.OnUpdatedAccountTokens(tokens);
  // Post takes its header from the tokens collected by the last refresh, so handing the map over
  // is not enough. One returned account means its token arrived.
  ASSERT_EQ(client.RefreshAccessTokens().size(), 1u);

  Outcome outcome;
  client.Post(HTTPRequest(server_->Url("/sync"), "payload",
                          {{"Content-Type", "application/x-protobuf"}}),
              outcome.Completion());
  ASSERT_TRUE(outcome.responded.WaitForNotificationWithTimeout(
      absl::Seconds(60)));
  {
    absl::MutexLock lock(&outcome.mu);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(outcome.response->status_code, 200);
    EXPECT_EQ(outcome.response->body, "got payload");
    EXPECT_EQ(outcome.response->headers["Retry-After"], "120");
    // With a single token there is no "+" in the value.
    EXPECT_EQ(outcome.response->headers["X-Auth"], "Bearer tok-1");
    EXPECT_EQ(outcome.response->headers["X-Type"], "application/x-protobuf");
  }
  absl::MutexLock lock(&mu);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 200);
  EXPECT_EQ(events[0].platform_error, 0);
  EXPECT_TRUE(events[0].authorization_sent);
  // A loopback exchange can take less than a millisecond, which is reported as 0.
  EXPECT_GE(events[0].elapsed_ms, 0);
  // ConvertResponse logs only for a code other than 200 or a header line it cannot split, so
  // silence shows that neither happened.
  EXPECT_TRUE(logger_.lines().empty());
}

// Even when no connection is made, the completion runs and the network event is reported. The
// transport's result takes the place of an HTTP status, and the platform's own error number
// travels beside it in the event.
TEST_F(HTTPClientImplLoopbackTest, RefusedConnectionIsCodeTwo) {
  absl::Mutex mu;
  std::vector<NetworkEvent> events;
  HTTPClientImpl client(&logger_, EventsInto(&events, &mu));
  Outcome outcome;
  client.Post(HTTPRequest("https://127.0.0.1:" +
                              std::to_string(
                                  orvo::net::testing::UnusedPort()) +
                              "/sync",
                          "", {}),
              outcome.Completion());
  ASSERT_TRUE(outcome.responded.WaitForNotificationWithTimeout(
      absl::Seconds(60)));
  {
    absl::MutexLock lock(&outcome.mu);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(outcome.response->status_code, 2);
  }
  {
    absl::MutexLock lock(&mu);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 2);
    EXPECT_EQ(events[0].platform_error, 12029);
    // No refresh took place on this client, so there was no token to send.
    EXPECT_FALSE(events[0].authorization_sent);
  }
  // Pins the exact text ConvertResponse builds from the code and type, and that it is logged once.
  EXPECT_EQ(logger_.Count(1, "HTTPClientImpl: Response with status code: 2 "
                             "(type: 0)"),
            1);
}

TEST_F(HTTPClientImplLoopbackTest, ShutdownCancelsARequestInFlight) {
  absl::Mutex mu;
  std::vector<NetworkEvent> events;
  HTTPClientImpl client(&logger_, EventsInto(&events, &mu));
  Outcome outcome;
  client.Post(HTTPRequest(server_->Url("/stall"), "x", {}),
              outcome.Completion());
  // CancelAllRequests returns only after the completions have run, so the next line can check the
  // notification directly instead of waiting with a timeout.
  client.Shutdown();
  ASSERT_TRUE(outcome.responded.HasBeenNotified());
  absl::MutexLock lock(&outcome.mu);
  ASSERT_TRUE(outcome.response.has_value());
  // Cancelling does not swallow the response: the caller still gets one, with code 1 in place of
  // the 200 that the stalled handler would have produced.
  EXPECT_EQ(outcome.response->status_code, 1);
}

}  // namespace
}  // namespace components
}  // namespace portablevantarel
