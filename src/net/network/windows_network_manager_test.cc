// Tests of the WinINet manager against scripted WinINet calls: the calls and
// arguments it makes, the outcomes it reports, sharing and cancellation.
#include "net/network/windows_network_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/base/setting_manager.h"
#include "net/network/make_url.h"
#include "net/network/testing/completion_waiter.h"
#include "net/network/testing/scripted_wininet.h"
#include "net/network/wininet_error.h"
#include "platform/win32/winerror.h"

namespace orvo::net {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::HasSubstr;
using orvo::base::ReferentPtr;
using testing::CompletionWaiter;
using testing::WininetScript;
using testing::WithScript;

// Checks the manager without a network. The first test feeds error numbers straight to the
// function that turns them into results; the others use a fixture that hands the manager a
// scripted table of WinINet calls. A test sets the script's answers through WithScript, sends,
// waits on a CompletionWaiter, and then reads back from the script which calls were made and with
// what arguments. Sends can be made to block in the script, which holds requests in flight while
// sharing and cancellation are examined.
TEST(WininetErrorTest, ClassifiesErrorNumbers) {
  struct Case {
    uint32_t error;
    int32_t type;
    int32_t code;
    std::string description;
  };
  const Case cases[] = {
      {0, 1, 200, ""},
      {12017, 0, 1, ""},
      {122, 0, 2, "Status_URLTooLong: 122"},
      {6, 0, 2, "Status_Inval: 6"},
      {12167, 0, 2, "Status_Inval: 12167"},
      {12003, 0, 2, "Status_ConnectFailed or Status_Inval: 12003"},
      {12171, 0, 2, "Status_ConnectFailed or Status_Inval: 12171"},
      {12007, 0, 2, "Status_ConnectFailed: 12007"},
      {12029, 0, 2, "Status_ConnectFailed: 12029"},
      {12135, 0, 2, "Status_ConnectFailed: 12135"},
      {4242, 0, 2, "Status_ConnectFailed: 4242"},
  };
  for (const Case& c : cases) {
    RequestResult result = WininetErrorToResponseInfo(c.error);
    EXPECT_EQ(result.type, c.type) << c.error;
    EXPECT_EQ(result.code, c.code) << c.error;
    EXPECT_EQ(result.description, c.description) << c.error;
    EXPECT_EQ(result.platform_error, c.type == 0 && c.code == 2
                                         ? static_cast<int32_t>(c.error)
                                         : 0);
  }
}

class ScriptedManagerTest : public ::testing::Test {
 protected:
  ScriptedManagerTest() {
    WindowsNetworkManagerOptions options;
    // The manager keeps only a reference to this table, so the table has to live longer than the
    // manager.
    options.functions = &testing::ScriptedWininet();
    manager_ = MakeWindowsNetworkManagerForTesting(nullptr, options);
  }
  ~ScriptedManagerTest() override {
    // Lets go of sends that a test left blocked, including after a failed assertion, before the
    // cancel below waits for the transfers.
    testing::ReleaseSends();
    manager_->CancelAllRequests();
  }

  int32_t Send(CompletionWaiter& waiter, const std::string& url,
               NetworkRequest request = NetworkRequest()) {
    return manager_->Send(MakeUrl(url), request, waiter.Callback());
  }

  // Sends one request and waits for its completion.
  void Fetch(CompletionWaiter& waiter, const std::string& url,
             NetworkRequest request = NetworkRequest()) {
    Send(waiter, url, std::move(request));
    // A fatal failure here leaves only this helper; the test body goes on and its own checks then
    // run on an incomplete waiter.
    ASSERT_TRUE(waiter.Wait());
  }

  ReferentPtr<WindowsNetworkManager> manager_;
};

TEST_F(ScriptedManagerTest, SetsSessionTimeouts) {
  // No request is needed, since the manager's constructor sets these on the session and the
  // fixture has already made one.
  auto options = WithScript([](WininetScript& s) { return s.session_options; });
  // Pairs of option number and milliseconds for the connect, send and receive timeouts, with the
  // defaults of WindowsNetworkManagerOptions. Further options would be accepted.
  EXPECT_THAT(options, ::testing::IsSupersetOf(
                           {std::pair<DWORD, DWORD>{2, 30000},
                            std::pair<DWORD, DWORD>{5, 300000},
                            std::pair<DWORD, DWORD>{6, 300000}}));
}

TEST_F(ScriptedManagerTest, VerbObjectNameAndFlagsFromUrls) {
  struct Case {
    std::string url;
    int32_t method;
    std::string verb;
    std::string object_name;
    DWORD flags;
  };
  // Each row has its own edge. The fragment stays in the object name, an empty path becomes "/",
  // and a bare "?" is dropped. Methods 0 and 9 both give GET. The bit 0x00800000 is added for
  // https and also for port 443 under http, which turns 0x84400200 into 0x84C00200.
  const Case cases[] = {
      {"https://h.test/p?q=1#frag", kMethodPost, "POST", "/p?q=1#frag",
       0x84400200u | 0x00800000u},
      {"http://h.test:8080", 0, "GET", "/", 0x84400200u},
      {"http://h.test:443/x", kMethodPut, "PUT", "/x", 0x84C00200u},
      {"http://h.test/d?", kMethodDelete, "DELETE", "/d", 0x84400200u},
      {"http://h.test/g", 9, "GET", "/g", 0x84400200u},
  };
  for (const Case& c : cases) {
    CompletionWaiter waiter;
    NetworkRequest request;
    request.method = c.method;
    Fetch(waiter, c.url, request);
    EXPECT_EQ(waiter.info().code, 200) << c.url;
    auto opens = WithScript([](WininetScript& s) { return s.opens; });
    // Guards back(), which is undefined on an empty vector. The list grows over the cases, so the
    // last entry belongs to this one.
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back().verb, c.verb) << c.url;
    EXPECT_EQ(opens.back().object_name, c.object_name) << c.url;
    EXPECT_EQ(opens.back().flags, c.flags) << c.url;
  }
}

TEST_F(ScriptedManagerTest, HeaderBlockWithCookieFlushLine) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::vector<std::string> blocks;
  };
  // The headers go out as one block, a CRLF after each line, in the map's sorted order. The extra
  // flush line appears only for the exact spelling "Cookie", not for "cookie". Without headers no
  // block is added at all.
  const Case cases[] = {
      {{{"Cookie", "a=b"}, {"X", "1"}},
       {"Cookie: flush\r\nCookie: a=b\r\nX: 1\r\n"}},
      {{{"cookie", "a=b"}}, {"cookie: a=b\r\n"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The script gathers blocks across requests, so the previous case's must go.
    WithScript([](WininetScript& s) { s.header_blocks.clear(); });
    CompletionWaiter waiter;
    NetworkRequest request;
    request.headers = c.headers;
    Fetch(waiter, "http://h.test/", request);
    EXPECT_EQ(WithScript([](WininetScript& s) { return s.header_blocks; }),
              c.blocks);
  }
}

TEST_F(ScriptedManagerTest, HeaderLineBreaksRefuseTheRequest) {
  // A full line break in a value, a lone LF in a name and a lone CR in a value: one character in
  // either place is enough.
  const std::map<std::string, std::string> bad[] = {
      {{"X", "1\r\nInjected: yes"}},
      {{"X\nY", "1"}},
      {{"X", "a\rb"}},
  };
  for (const auto& headers : bad) {
    CompletionWaiter waiter;
    NetworkRequest request;
    request.headers = headers;
    ::testing::internal::CaptureStderr();
    // A refused request still gets a real id; 0 is kept for a manager that has been shut.
    EXPECT_NE(Send(waiter, "http://h.test/", request), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Bad client request: http://h.test/"));
    // Not waited for: the refusal completes the request inside Send, on the calling thread. It is
    // reported as type 1 with code 400, in the form of a server's answer.
    ASSERT_TRUE(waiter.HasCompleted());
    EXPECT_EQ(waiter.info().type, 1);
    EXPECT_EQ(waiter.info().code, 400);
  }
  // Looked at once for all three, since the script would have kept an open from any of them.
  EXPECT_TRUE(WithScript([](WininetScript& s) { return s.opens.empty(); }));
}

TEST_F(ScriptedManagerTest, ChunkSizeFollowsContentLength) {
  struct Case {
    std::optional<DWORD> content_length;
    size_t body_size;
    DWORD chunk;
  };
  // The announced length is used as the read size within 2048 and 1048576: 10 is raised to 2048,
  // 5000000 is lowered to 1048576, and 4096 stays. With no length the largest size is used.
  const Case cases[] = {
      {10, 10, 2048},
      {5000000, 5000000, 1048576},
      {std::nullopt, 3000000, 1048576},
      {4096, 4096, 4096},
  };
  for (const Case& c : cases) {
    WithScript([&](WininetScript& s) {
      s.content_length = c.content_length;
      s.body = std::string(c.body_size, 'b');
      s.read_sizes.clear();
    });
    CompletionWaiter waiter;
    Fetch(waiter, "http://h.test/");
    EXPECT_EQ(waiter.info().code, 200);
    EXPECT_EQ(waiter.body().size(), c.body_size);
    // Each also holds for an empty list; the body size checked above is what shows that reads took
    // place. One size is used for all reads of a response, including the last.
    EXPECT_THAT(WithScript([](WininetScript& s) { return s.read_sizes; }),
                Each(c.chunk));
  }
}

TEST_F(ScriptedManagerTest, BrokenBodiesAreFailures) {
  struct Case {
    std::optional<DWORD> content_length;
    std::optional<DWORD> read_error_after;
    std::vector<std::string> lines;
    bool fails;
  };
  const Case cases[] = {
      // A read that fails midway: never a success with half a body.
      {100, 50, {"HTTP/1.1 200 OK"}, true},
      {std::nullopt, 50, {"HTTP/1.1 200 OK"}, true},
      // The body ends cleanly before its Content-Length.
      {200, std::nullopt, {"HTTP/1.1 200 OK"}, true},
      // Decoded bodies differ in length from the encoded one.
      {200, std::nullopt, {"HTTP/1.1 200 OK", "Content-Encoding: gzip"}, false},
      {100, std::nullopt, {"HTTP/1.1 200 OK"}, false},
  };
  for (const Case& c : cases) {
    WithScript([&](WininetScript& s) {
      // The scripted body has 100 bytes in all cases, so a Content-Length of 200 promises twice
      // what arrives.
      s.body = std::string(100, 'b');
      s.content_length = c.content_length;
      s.read_error_after = c.read_error_after;
      s.header_lines = c.lines;
    });
    CompletionWaiter waiter;
    Fetch(waiter, "http://h.test/");
    if (c.fails) {
      EXPECT_EQ(waiter.info().type, 0);
      EXPECT_EQ(waiter.info().code, 2);
      EXPECT_THAT(waiter.info().description, HasSubstr("Status_IoFailed"));
      // The same number is reported for a read that fails and for a body that ends early, where no
      // WinINet call has failed.
      EXPECT_EQ(waiter.info().platform_error, 12030);
      EXPECT_EQ(waiter.body(), "");
    } else {
      EXPECT_EQ(waiter.info().type, 1);
      EXPECT_EQ(waiter.info().code, 200);
      EXPECT_EQ(waiter.body().size(), 100u);
    }
  }
}

TEST_F(ScriptedManagerTest, BodiesOverTheLimitFail) {
  constexpr char kLimit[] = "/orvo/net/AbstractNetworkManager/max_response_body_bytes";
  // The default is read before it is changed: 16777216 bytes, or 16 MiB.
  EXPECT_EQ(orvo::base::SettingManager::GetSettingForTesting(kLimit)->ToString(),
            "16777216");
  // The fixture's manager already exists. The new limit still applies because StartPlatformRequest
  // asks for max_response_body_bytes() with each request.
  ASSERT_TRUE(orvo::base::SettingManager::SetValueFromStringForTesting(kLimit,
                                                                       "3000"));
  struct Case {
    std::optional<DWORD> content_length;
    size_t body_size;
    bool fails;
    bool reads;  // whether any of the body is read
  };
  // The limit is inclusive: 3000 bytes pass and 3001 fail. The row with 0xFFFFFFFF has a body of
  // only 10 bytes, so it fails by its announced length and shows that the largest DWORD is not
  // mistaken for a missing or negative one.
  const Case cases[] = {
      {3000, 3000, false, true},
      {std::nullopt, 3000, false, true},
      // Refused from the announced length alone.
      {3001, 3001, true, false},
      {0xFFFFFFFF, 10, true, false},
      // No length, or a length that understates the body: refused once the
      // body passes the limit.
      {std::nullopt, 3001, true, true},
      {100, 5000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_size);
    WithScript([&](WininetScript& s) {
      s.content_length = c.content_length;
      s.body = std::string(c.body_size, 'b');
      s.read_sizes.clear();
    });
    CompletionWaiter waiter;
    ::testing::internal::CaptureStderr();
    Fetch(waiter, "http://h.test/big");
    // Taken as soon as the completion is in, so the refusal has to be logged before the request
    // completes.
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Placed before the branch, so that it covers the accepted bodies too.
    EXPECT_EQ(WithScript([](WininetScript& s) { return s.read_sizes.empty(); }),
              !c.reads);
    if (!c.fails) {
      EXPECT_EQ(waiter.info().code, 200);
      EXPECT_EQ(waiter.body().size(), c.body_size);
      continue;
    }
    EXPECT_EQ(waiter.info().type, 0);
    EXPECT_EQ(waiter.info().code, 2);
    EXPECT_EQ(waiter.info().description,
              "Status_ResponseTooLarge: over 3000 bytes");
    EXPECT_EQ(waiter.info().platform_error, ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(waiter.body(), "");
    EXPECT_THAT(log, HasSubstr("Response body over 3000 bytes refused for "
                               "url: http://h.test/big"));
  }
}

TEST_F(ScriptedManagerTest, StatusOutsideSuccessHasHeadersButNoBody) {
  WithScript([](WininetScript& s) {
    s.status = 503;
    // Present in the script so that an empty result means the body was skipped, not that there was
    // none.
    s.body = "ignored";
    s.header_lines = {"HTTP/1.1 503 Service Unavailable", "Retry-After: 7"};
  });
  CompletionWaiter waiter;
  Fetch(waiter, "http://h.test/");
  EXPECT_EQ(waiter.info().type, 1);
  EXPECT_EQ(waiter.info().code, 503);
  EXPECT_EQ(waiter.body(), "");
  ASSERT_NE(waiter.info().headers, nullptr);
  // The header lines must survive, since a caller may need Retry-After to know when to try again.
  EXPECT_THAT(waiter.info().headers->lines,
              ElementsAre("HTTP/1.1 503 Service Unavailable", "Retry-After: 7"));
  EXPECT_TRUE(WithScript([](WininetScript& s) { return s.read_sizes.empty(); }));
}

TEST_F(ScriptedManagerTest, ConnectFailure) {
  // The failure comes from the connect step, and its number passes unchanged into both the
  // description and platform_error.
  WithScript([](WininetScript& s) { s.connect_error = 12007; });
  CompletionWaiter waiter;
  Fetch(waiter, "http://unresolvable.test/");
  EXPECT_EQ(waiter.info().type, 0);
  EXPECT_EQ(waiter.info().code, 2);
  EXPECT_EQ(waiter.info().description, "Status_ConnectFailed: 12007");
  EXPECT_EQ(waiter.info().platform_error, 12007);
}

TEST_F(ScriptedManagerTest, OverlappingRequestsShareOneConnection) {
  // Holds both requests in flight at once; otherwise the first could finish and its connection
  // close before the second started.
  WithScript([](WininetScript& s) { s.block_send = true; });
  CompletionWaiter first, second;
  const int32_t first_id = Send(first, "http://h.test/a");
  Send(second, "http://h.test/b");
  // Once both sends are blocked, both requests have got their connection, so the count below is
  // final for them.
  testing::WaitForBlockedSends(2);
  EXPECT_EQ(WithScript([](WininetScript& s) { return s.connects; }), 1);

  // Cancelling an in-flight request completes it at once and aborts its
  // blocked call by closing its handle.
  EXPECT_TRUE(manager_->CancelRequest(first_id));
  ASSERT_TRUE(first.HasCompleted());
  EXPECT_EQ(first.info().code, 1);
  testing::ReleaseSends();
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(second.info().code, 200);

  // Both request handles and then the connection are closed once both ran.
  WithScript([](WininetScript& s) {
    // Two request handles and one connection make three.
    auto closed = [&s] { return s.closed.size() >= 3; };
    // Await needs the mutex held, as it is inside WithScript, and gives it up while it waits, so
    // the workers can go on recording closes.
    testing::ScriptMutex().Await(absl::Condition(&closed));
  });
  CompletionWaiter third;
  Fetch(third, "http://h.test/c");
  // The shared connection was closed with its last user, so the third request has to connect
  // again.
  EXPECT_EQ(WithScript([](WininetScript& s) { return s.connects; }), 2);
  // Read at the end, when the aborted send has long returned: its failure did not complete the
  // request a second time.
  EXPECT_EQ(first.calls(), 1);
}

TEST_F(ScriptedManagerTest, RequestCancelledWhileQueuedMakesNoCall) {
  WithScript([](WininetScript& s) { s.block_send = true; });
  std::vector<std::unique_ptr<CompletionWaiter>> running;
  for (size_t i = 0; i < WindowsNetworkManager::kWorkerThreads; ++i) {
    running.push_back(std::make_unique<CompletionWaiter>());
    Send(*running.back(), "http://h.test/busy");
  }
  // All 20 workers are now stuck in a send, so the next request is certain to stay in the queue.
  testing::WaitForBlockedSends(WindowsNetworkManager::kWorkerThreads);
  CompletionWaiter queued;
  const int32_t id = Send(queued, "http://h.test/queued");
  EXPECT_TRUE(manager_->CancelRequest(id));
  // Completed by the cancel itself, as no worker is free to do it.
  ASSERT_TRUE(queued.HasCompleted());
  EXPECT_EQ(queued.info().type, 0);
  EXPECT_EQ(queued.info().code, 1);

  testing::ReleaseSends();
  for (auto& waiter : running) ASSERT_TRUE(waiter->Wait());
  manager_->CancelAllRequests();  // Returns after the queued one ran too.
  // Exactly the 20 running requests were opened. Read before the queued one had been taken by a
  // worker, this count would prove nothing.
  EXPECT_EQ(WithScript([](WininetScript& s) { return s.opens.size(); }),
            WindowsNetworkManager::kWorkerThreads);
  EXPECT_EQ(queued.calls(), 1);
}

TEST_F(ScriptedManagerTest, CancelAllAbortsBlockedTransfers) {
  WithScript([](WininetScript& s) { s.block_send = true; });
  std::vector<std::unique_ptr<CompletionWaiter>> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(std::make_unique<CompletionWaiter>());
    Send(*waiters.back(), "http://h.test/stall");
  }
  // Without this some requests might still be queued, and cancelling those would not show that a
  // blocked send can be aborted.
  testing::WaitForBlockedSends(5);
  // The sends would block until released: returning proves they were
  // aborted.
  manager_->CancelAllRequests();
  for (auto& waiter : waiters) {
    ASSERT_TRUE(waiter->HasCompleted());
    EXPECT_EQ(waiter->info().type, 0);
    EXPECT_EQ(waiter->info().code, 1);
    // Each worker comes back from its aborted send after the cancel has reported, and must not
    // report again.
    EXPECT_EQ(waiter->calls(), 1);
  }
}

TEST_F(ScriptedManagerTest, CallbackFormIsRefused) {
  CompletionWaiter waiter;
  ::testing::internal::CaptureStderr();
  // StartPlatformRequestWithCallbacks returns false, which leads to the same path as a header with
  // a line break: a nonzero id, a log line and code 400 before the call returns.
  const int32_t id = manager_->SendWithCallbacks(
      MakeUrl("http://h.test/"), NetworkRequest(), nullptr, nullptr,
      waiter.Callback());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Bad client request: "));
  EXPECT_NE(id, 0);
  ASSERT_TRUE(waiter.HasCompleted());
  EXPECT_EQ(waiter.info().code, 400);
}

}  // namespace
}  // namespace orvo::net
