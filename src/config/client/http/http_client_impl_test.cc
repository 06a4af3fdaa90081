// Tests of the HTTP component against a fake network manager and a simulated
// steady clock: the request it sends, the bearer header, the conversion of
// results, the token refresh, and shutdown.
#include "config/client/http/http_client_impl.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/time/simulated_clock.h"
#include "config/core/testing/capturing_logger.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/network/testing/fake_network.h"
#include "net/network/network_request.h"

namespace portablevantarel {
namespace components {
namespace {

using ::experiments::vantarel::HTTPHeaders;
using ::experiments::vantarel::HTTPRequest;
using ::experiments::vantarel::HTTPResponse;
using ::experiments::vantarel::Logger;
using ::experiments::vantarel::testing::CapturingLogger;
using ::orvo::net::ResponseInfo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Builds the result the fake network hands to the client. The headers pointer is set only when
// lines are given, so a case such as Info(0, 1) also covers a result that has no header object at
// all.
ResponseInfo Info(int32_t type, int32_t code, int32_t platform_error = 0,
                  std::vector<std::string> lines = {}) {
  ResponseInfo info;
  info.type = type;
  info.code = code;
  info.platform_error = platform_error;
  if (!lines.empty()) {
    info.headers = orvo::base::ReferentPtr<orvo::net::SharedHeaders>(
        new orvo::net::SharedHeaders(std::move(lines)));
  }
  return info;
}

using ::orvo::net::testing::FakeNetwork;

// What the host's network-event callable and the caller's completions saw.
class Recorder {
 public:
  HTTPClientImpl::NetworkEventCallable EventCallable() {
    return [this](NetworkEvent event) {
      absl::MutexLock lock(&mu_);
      events_.push_back(event);
    };
  }
  HTTPClientImpl::Completion Completion() {
    return [this](HTTPResponse response) {
      absl::MutexLock lock(&mu_);
      responses_.push_back(std::move(response));
    };
  }
  std::vector<NetworkEvent> events() {
    absl::MutexLock lock(&mu_);
    return events_;
  }
  std::vector<HTTPResponse> responses() {
    absl::MutexLock lock(&mu_);
    return responses_;
  }

 private:
  absl::Mutex mu_;
  std::vector<NetworkEvent> events_ ABSL_GUARDED_BY(mu_);
  std::vector<HTTPResponse> responses_ ABSL_GUARDED_BY(mu_);
};

// A provider that keeps its completion for the test to answer later.
class HeldProvider {
 public:
  AccessTokenProvider Provider() {
    return [this](AccessTokenCompletion completion) {
      absl::MutexLock lock(&mu_);
      completion_ = std::move(completion);
    };
  }
  void AwaitAsked() {
    // The unary plus turns the captureless lambda into the plain function pointer that
    // absl::Condition takes. The mutex evaluates the condition again when it is released, so the
    // provider needs no explicit signal.
    absl::MutexLock lock(&mu_);
    mu_.Await(absl::Condition(
        +[](AccessTokenCompletion* c) { return *c != nullptr; }, &completion_));
  }
  // Call it only after AwaitAsked has returned: with nothing stored, the call below would invoke
  // an empty std::function, which throws.
  void Answer(absl::StatusOr<std::string> token) {
    AccessTokenCompletion completion;
    {
      absl::MutexLock lock(&mu_);
      completion = std::move(completion_);
      // A moved-from std::function has an unspecified value, so it is cleared explicitly;
      // AwaitAsked could otherwise take the old completion for a new request.
      completion_ = nullptr;
    }
    // Runs after the lock is released, because absl::Mutex is not reentrant and a completion that
    // led back to this provider would deadlock.
    completion(std::move(token));
  }

 private:
  absl::Mutex mu_;
  AccessTokenCompletion completion_ ABSL_GUARDED_BY(mu_);
};

// Answers on the asking thread before the provider returns. The status must be an error, since a
// StatusOr cannot be made from an OK status without a value.
AccessTokenProvider Failing(absl::Status status) {
  return [status](AccessTokenCompletion completion) { completion(status); };
}

class HTTPClientImplTest : public ::testing::Test {
 protected:
  HTTPRequest Request(HTTPHeaders headers = {
                          {"Content-Type", "application/x-protobuf"}}) {
    return HTTPRequest("https://config.test/v1/sync", "request-bytes",
                       std::move(headers));
  }
  // Posts one request and answers it with `info`; the caller's response.
  HTTPResponse PostAndAnswer(const ResponseInfo& info, std::string body = "") {
    const size_t before = recorder_.responses().size();
    client_.Post(Request(), recorder_.Completion());
    EXPECT_TRUE(network_->CompleteNext(std::move(body), info));
    EXPECT_EQ(recorder_.responses().size(), before + 1);
    return recorder_.responses().back();
  }
  // Looks at the latest request sent, so at least one must have been. Returns nullopt for an
  // absent header, which keeps that case apart from a header with an empty value.
  std::optional<std::string> SentAuthorization() {
    // Copied into a local so that the iterator below points into a map that lives until the
    // function returns.
    const std::map<std::string, std::string> headers =
        network_->sent().back().request.headers;
    auto it = headers.find("Authorization");
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }

  // Declaration order matters: client_ comes last, so it is built after everything it is given and
  // destroyed first. Its destruction can still cancel requests, and these completions reach the
  // recorder while it exists.
  tarno::util::SimulatedClock clock_;
  CapturingLogger logger_;
  Recorder recorder_;
  std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  HTTPClientImpl client_{&logger_, recorder_.EventCallable(), network_,
                         &clock_};
};

TEST_F(HTTPClientImplTest, PostsWithoutAuthorizationWhenNoTokensAreKnown) {
  client_.Post(Request(), recorder_.Completion());
  ASSERT_EQ(network_->sent().size(), 1u);
  const FakeNetwork::Sent sent = network_->sent()[0];
  EXPECT_EQ(sent.url, "https://config.test/v1/sync");
  EXPECT_EQ(sent.request.method, orvo::net::kMethodPost);
  EXPECT_EQ(sent.request.body, "request-bytes");
  EXPECT_THAT(sent.request.headers,
              ElementsAre(Pair("Content-Type", "application/x-protobuf")));
  EXPECT_FALSE(sent.request.follow_redirects);
  EXPECT_EQ(sent.request.priority, -1);
  EXPECT_THAT(recorder_.responses(), IsEmpty());

  // 1,234,999 microseconds are 1234.999 ms; the event must report 1234, so the elapsed time is
  // truncated, where rounding would give 1235.
  clock_.AdvanceTime(absl::Microseconds(1234999));
  EXPECT_TRUE(
      network_->CompleteNext("answer", Info(1, 200, 0, {"HTTP/1.1 200 OK"})));
  ASSERT_EQ(recorder_.responses().size(), 1u);
  EXPECT_EQ(recorder_.responses()[0].status_code, 200);
  EXPECT_EQ(recorder_.responses()[0].body, "answer");
  ASSERT_EQ(recorder_.events().size(), 1u);
  const NetworkEvent event = recorder_.events()[0];
  EXPECT_EQ(event.code, 200);
  EXPECT_EQ(event.platform_error, 0);
  EXPECT_FALSE(event.authorization_sent);
  EXPECT_EQ(event.elapsed_ms, 1234);
  // An ordinary 200 logs nothing, and the leading status line is not reported as a malformed
  // header.
  EXPECT_THAT(logger_.lines(), IsEmpty());
}

TEST_F(HTTPClientImplTest, ParsesRawHeaderLines) {
  struct Case {
    std::vector<std::string> lines;
    HTTPHeaders headers;
    std::vector<std::string> warned;
  };
  // The cases fix these rules: a line splits at its first colon, so "X-A: b: c" gives "b: c";
  // blanks around a value are trimmed; a repeated name keeps its last value, so A ends as 3, while
  // "a" is a separate key; blank lines are skipped silently. A status line is accepted without a
  // warning only in first place, and a bare "HTTP" does not count as one.
  const Case cases[] = {
      {{"HTTP/1.1 200 OK", "Retry-After: 120", "X-A: b: c"},
       {{"Retry-After", "120"}, {"X-A", "b: c"}},
       {}},
      {{"HTTP/1.1 200 OK", "no colon here", "K:v"},
       {{"K", "v"}},
       {"no colon here"}},
      {{"", "  \t", "A:  1 ", "a: 2", "A:3"}, {{"A", "3"}, {"a", "2"}}, {}},
      {{"K: v", "HTTP/1.1 200 OK"}, {{"K", "v"}}, {"HTTP/1.1 200 OK"}},
      {{"HTTP"}, {}, {"HTTP"}},
      {{"Empty:"}, {{"Empty", ""}}, {}},
  };
  for (const Case& c : cases) {
    logger_.Clear();
    const HTTPResponse response = PostAndAnswer(Info(1, 200, 0, c.lines));
    EXPECT_EQ(response.headers, c.headers) << c.lines[0];
    std::vector<std::string> expected;
    for (const std::string& line : c.warned) {
      expected.push_back("HTTPClientImpl: Failed parsing response header: " +
                         line);
    }
    // Compares the complete list in order, so a surplus warning fails the case just as a missing
    // one does.
    EXPECT_EQ(logger_.messages(), expected);
    for (const auto& line : logger_.lines()) {
      EXPECT_EQ(line.severity, Logger::kWarning);
    }
  }
}

TEST_F(HTTPClientImplTest, PassesFailureCodesOnAndWarns) {
  struct Case {
    ResponseInfo info;
    std::string warning;  // empty: none
  };
  // Codes reach the caller unchanged whatever the type, and the platform error goes to the event
  // alone. Each result here except the 200 must give one warning. The header lines of the 503 all
  // parse, so they add no second one.
  const Case cases[] = {
      {Info(0, 2, 12029), "HTTPClientImpl: Response with status code: 2 (type: 0)"},
      {Info(0, 1), "HTTPClientImpl: Response with status code: 1 (type: 0)"},
      {Info(1, 503, 0, {"HTTP/1.1 503 Busy", "Retry-After: 5"}),
       "HTTPClientImpl: Response with status code: 503 (type: 1)"},
      {Info(1, 200), ""},
  };
  for (const Case& c : cases) {
    logger_.Clear();
    const HTTPResponse response = PostAndAnswer(c.info, "b");
    EXPECT_EQ(response.status_code, c.info.code);
    EXPECT_EQ(response.body, "b");
    const NetworkEvent event = recorder_.events().back();
    EXPECT_EQ(event.code, c.info.code);
    EXPECT_EQ(event.platform_error, c.info.platform_error);
    if (c.warning.empty()) {
      EXPECT_THAT(logger_.lines(), IsEmpty());
    } else {
      EXPECT_EQ(logger_.Count(Logger::kWarning, c.warning), 1) << c.warning;
      // Together with the count above, this proves that the expected warning is the only line
      // logged.
      EXPECT_EQ(logger_.lines().size(), 1u);
    }
  }
}

TEST_F(HTTPClientImplTest, RefusedRequestCompletesBeforePostReturns) {
  // The fake now turns requests down, so no CompleteNext follows: the completion has to run inside
  // Post, with status 400, and the host still gets its event.
  network_->Refuse(true);
  client_.Post(Request(), recorder_.Completion());
  ASSERT_EQ(recorder_.responses().size(), 1u);
  EXPECT_EQ(recorder_.responses()[0].status_code, 400);
  EXPECT_EQ(recorder_.events().size(), 1u);
}

TEST_F(HTTPClientImplTest, TokensJoinInArrivalOrderAndReplaceTheHeader) {
  HeldProvider first, second;
  std::map<std::string, AccessTokenProvider> providers = {
      {"account-a", first.Provider()}, {"account-b", second.Provider()}};
  client_.UpdateAccountTokenProviders(providers);

  std::vector<std::string> ids;
  // RefreshAccessTokens waits for the providers' answers, so it needs its own thread while this
  // one supplies them.
  std::thread refresh([&] { ids = client_.RefreshAccessTokens(); });
  first.AwaitAsked();
  // Neither provider has answered yet, so this returns only if the client asks all providers
  // before waiting. Asking them one after the other would hang the test here.
  second.AwaitAsked();
  // Answering in the reverse of the map's order tells arrival order from key order: the ids and
  // the joined header must both start with account-b.
  second.Answer("token-b");
  first.Answer("token-a");
  // The join must come before ids is read, since the other thread writes it.
  refresh.join();
  EXPECT_THAT(ids, ElementsAre("account-b", "account-a"));
  // Stays empty even though two tokens are now held, because the client adds the header itself.
  EXPECT_THAT(client_.GetAccountTokens(), IsEmpty());

  // The caller's own Authorization value must be replaced, not extended or sent alongside, while
  // its unrelated header passes through.
  client_.Post(Request({{"Authorization", "core's own"}, {"X", "y"}}),
               recorder_.Completion());
  EXPECT_EQ(SentAuthorization(), "Bearer token-b+token-a");
  EXPECT_EQ(network_->sent().back().request.headers.at("X"), "y");
  EXPECT_TRUE(network_->CompleteNext("", Info(1, 200)));
  EXPECT_TRUE(recorder_.events().back().authorization_sent);
}

TEST_F(HTTPClientImplTest, FailedProviderDropsItsAccount) {
  std::map<std::string, AccessTokenProvider> providers = {
      {"good", [](AccessTokenCompletion c) { c("token-good"); }},
      {"bad", Failing(absl::UnauthenticatedError("revoked"))}};
  client_.UpdateAccountTokenProviders(providers);
  EXPECT_THAT(client_.RefreshAccessTokens(), ElementsAre("good"));
  EXPECT_EQ(logger_.Count(Logger::kError,
                          "Failed to refresh access token with status: "
                          "UNAUTHENTICATED: revoked"),
            1);
  // Left unanswered on purpose until the tokens have changed; the events at the end depend on it.
  client_.Post(Request(), recorder_.Completion());
  EXPECT_EQ(SentAuthorization(), "Bearer token-good");

  // With every provider failing, later posts carry no Authorization header.
  providers = {{"bad", Failing(absl::InternalError("down"))}};
  client_.UpdateAccountTokenProviders(providers);
  EXPECT_THAT(client_.RefreshAccessTokens(), IsEmpty());
  client_.Post(Request(), recorder_.Completion());
  EXPECT_EQ(SentAuthorization(), std::nullopt);
  EXPECT_TRUE(network_->CompleteNext("", Info(1, 200)));
  EXPECT_TRUE(network_->CompleteNext("", Info(1, 200)));
  // The first request was posted with a token and completes after the tokens are gone, yet its
  // event still says true: the flag describes the request as sent, not the tokens held at
  // completion.
  EXPECT_TRUE(recorder_.events()[0].authorization_sent);
  EXPECT_FALSE(recorder_.events()[1].authorization_sent);
}

TEST_F(HTTPClientImplTest, NewProvidersTakeEffectAtTheNextRefresh) {
  // A vector of pairs here and a map further down: the view accepts either.
  std::vector<std::pair<std::string, std::string>> tokens = {{"a", "token-1"}};
  client_.OnUpdatedAccountTokens(tokens);
  EXPECT_THAT(client_.RefreshAccessTokens(), ElementsAre("a"));

  tokens = {{"b", "token-2"}};
  client_.OnUpdatedAccountTokens(tokens);
  // The provider for "b" is already installed, but no refresh has run since, so this post still
  // carries token-1.
  client_.Post(Request(), recorder_.Completion());
  EXPECT_EQ(SentAuthorization(), "Bearer token-1");

  EXPECT_THAT(client_.RefreshAccessTokens(), ElementsAre("b"));
  client_.Post(Request(), recorder_.Completion());
  EXPECT_EQ(SentAuthorization(), "Bearer token-2");

  // An empty set is a real update: the next refresh yields no ids and clears token-2 instead of
  // keeping it. The temporary map lives until the call returns, which is as long as the view needs
  // it.
  client_.OnUpdatedAccountTokens(std::map<std::string, std::string>{});
  EXPECT_THAT(client_.RefreshAccessTokens(), IsEmpty());
  client_.Post(Request(), recorder_.Completion());
  EXPECT_EQ(SentAuthorization(), std::nullopt);
}

TEST_F(HTTPClientImplTest, TokensNeverReachLogLines) {
  std::map<std::string, AccessTokenProvider> providers = {
      {"a", [](AccessTokenCompletion c) { c("secret-a"); }},
      {"b", Failing(absl::PermissionDeniedError("rejected secret-a"))}};
  client_.UpdateAccountTokenProviders(providers);
  client_.RefreshAccessTokens();
  PostAndAnswer(Info(1, 401, 0, {"HTTP/1.1 401 No", "echo Bearer secret-a"}));

  // The three lines are the error for provider "b", the warning for status 401 and the warning for
  // the header line without a colon. The first and last are built from text that contains the
  // token.
  ASSERT_EQ(logger_.lines().size(), 3u);
  for (const std::string& message : logger_.messages()) {
    EXPECT_FALSE(absl::StrContains(message, "secret-a")) << message;
  }
  // Only the token is replaced; the rest of the line stays readable in the log.
  EXPECT_EQ(logger_.Count(Logger::kWarning,
                          "HTTPClientImpl: Failed parsing response header: "
                          "echo Bearer <Redacted>"),
            1);
}

TEST_F(HTTPClientImplTest, ShutdownCancelsInFlightAndIgnoresLaterPosts) {
  client_.Post(Request(), recorder_.Completion());
  client_.Shutdown();
  EXPECT_EQ(network_->cancel_all_calls(), 1);
  // Nothing answered the request, so its one response comes from the cancellation and has arrived
  // by the time Shutdown returns.
  ASSERT_EQ(recorder_.responses().size(), 1u);
  EXPECT_EQ(recorder_.responses()[0].status_code, 1);

  logger_.Clear();
  client_.Post(Request(), recorder_.Completion());
  EXPECT_EQ(logger_.Count(Logger::kWarning,
                          "HTTPClientImpl: Post called after Shutdown is ignored"),
            1);
  // An ignored post leaves no trace but the warning: nothing is sent, its completion is never
  // called and no event is reported, so all three counts stay at one.
  EXPECT_EQ(network_->sent().size(), 1u);
  EXPECT_EQ(recorder_.responses().size(), 1u);
  EXPECT_EQ(recorder_.events().size(), 1u);

  // Token operations still work, and a second shutdown does nothing.
  std::map<std::string, std::string> tokens = {{"a", "t"}};
  client_.OnUpdatedAccountTokens(tokens);
  EXPECT_THAT(client_.RefreshAccessTokens(), ElementsAre("a"));
  client_.Shutdown();
  EXPECT_EQ(network_->cancel_all_calls(), 1);
}

// Does without the fixture because the client has to be destroyed in the middle of the test, with
// a request still pending.
TEST(HTTPClientImplLifetimeTest, DestructionShutsDownAndReleasesTheManager) {
  tarno::util::SimulatedClock clock;
  CapturingLogger logger;
  Recorder recorder;
  auto network = std::make_shared<FakeNetwork>();
  std::weak_ptr<FakeNetwork> weak = network;
  {
    HTTPClientImpl client(&logger, recorder.EventCallable(), network, &clock);
    client.Post(HTTPRequest("https://x.test/", "", {}), recorder.Completion());
    // Leaves the client's side as the only owner, so the weak pointer shows when the manager is
    // let go. It must expire with the client, which also proves that no pending callback keeps it
    // alive.
    network.reset();
    EXPECT_FALSE(weak.expired());
  }
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(recorder.responses().size(), 1u);
}

// Posts racing a shutdown: every post either completes exactly once (sent
// before the manager stopped, or refused by it afterwards) or is ignored
// with the warning. Run under ThreadSanitizer this checks the locking of
// the manager pointer.
TEST_F(HTTPClientImplTest, PostsRacingShutdownCompleteOrAreIgnored) {
  constexpr int kPosts = 200;
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      client_.Post(Request(), recorder_.Completion());
    }
  });
  // Lands at an arbitrary point among the posts. Nobody answers requests in this test, so those
  // already sent can complete only through the cancellation.
  client_.Shutdown();
  poster.join();
  const int ignored = logger_.Count(
      Logger::kWarning, "HTTPClientImpl: Post called after Shutdown is ignored");
  // For instance, 120 completed and 80 ignored posts give 200. A lost completion makes the sum
  // smaller and a doubled one makes it larger. Cancelled requests log a different warning, so they
  // are not counted twice.
  EXPECT_EQ(static_cast<int>(recorder_.responses().size()) + ignored, kPosts);
  EXPECT_EQ(network_->pending(), 0u);
}

}  // namespace
}  // namespace components
}  // namespace portablevantarel
