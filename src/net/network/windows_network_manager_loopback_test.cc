// End-to-end tests of the WinINet manager against loopback HTTP and HTTPS
// servers: responses, failures, timeouts, connection sharing, cancellation.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/network/make_url.h"
#include "net/network/testing/completion_waiter.h"
#include "net/network/testing/test_servers.h"
#include "net/network/windows_network_manager.h"
#include "platform/win32/winerror.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tests/support/peak_memory.h"

namespace orvo::net {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using orvo::base::ReferentPtr;
using testing::CompletionWaiter;
using testing::LoopbackServer;
using testing::TestCertificates;

// Runs real transfers through the manager against servers on the loopback interface. A test
// registers handlers, starts its server, makes the manager and then sends; the completion arrives
// on a CompletionWaiter, whose info and body are compared with what the handler sent. The
// certificates are made once for the suite and their CA is registered with the WinINet layer,
// while servers and manager are made anew for each test. Teardown cancels the requests and drops
// the manager before the servers go.
class LoopbackManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new TestCertificates();
    kest::wininet::SetAdditionalCaFileForTesting(certificates_->ca_path());
  }
  static void TearDownTestSuite() {
    kest::wininet::SetAdditionalCaFileForTesting("");
    delete certificates_;
    certificates_ = nullptr;
  }

  // Checked here because a fatal failure in SetUp keeps the test body from running, whereas the
  // certificates are made only once for the suite.
  void SetUp() override { ASSERT_TRUE(certificates_->ok()); }
  void TearDown() override {
    // Null when a test stopped at a failed assertion before MakeManager.
    if (manager_ != nullptr) manager_->CancelAllRequests();
    manager_.Reset();
    servers_.clear();
  }

  void MakeManager(WindowsNetworkManagerOptions options = {}) {
    manager_ = MakeWindowsNetworkManagerForTesting(nullptr, options);
  }
  // Owned by the fixture, so that it outlives the manager's connections.
  LoopbackServer* MakeHttpsServer(bool trusted = true) {
    servers_.push_back(std::make_unique<LoopbackServer>(
        trusted ? certificates_->cert_path()
                : certificates_->untrusted_cert_path(),
        trusted ? certificates_->key_path()
                : certificates_->untrusted_key_path()));
    // Points at the server itself, not at the vector's slot, so it stays valid when the vector
    // grows. Handlers capture it.
    return servers_.back().get();
  }
  // The completion is delivered to `waiter`, which must therefore outlive the request. Returns the
  // request's id, which CancelRequest takes, or 0 once the manager has been shut by
  // CancelAllRequests.
  int32_t Send(CompletionWaiter& waiter, const std::string& url,
               int32_t method = kMethodPost) {
    NetworkRequest request;
    request.method = method;
    request.body = "request body";
    return manager_->Send(MakeUrl(url), request, waiter.Callback());
  }

  static TestCertificates* certificates_;
  std::vector<std::unique_ptr<LoopbackServer>> servers_;
  ReferentPtr<WindowsNetworkManager> manager_;
};

TestCertificates* LoopbackManagerTest::certificates_ = nullptr;

TEST_F(LoopbackManagerTest, ResponsesOverHttps) {
  // Larger than the 1048576 bytes of the biggest single read, so the body has to be put together
  // from several, yet below the default limit of 16777216.
  const std::string big(5 * 1000 * 1000, 'z');
  LoopbackServer* server = MakeHttpsServer();
  httplib::Server& s = server->server();
  s.Post("/small", [](const httplib::Request& request, httplib::Response& r) {
    r.set_content("echo:" + request.body, "text/plain");
  });
  s.Post("/big", [&big](const httplib::Request&, httplib::Response& r) {
    r.set_content(big, "application/octet-stream");
  });
  s.Post("/chunked", [](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider(
        "text/plain", [](size_t offset, httplib::DataSink& sink) {
          // The offset counts the bytes written so far: pieces go out at 0, 10000 and 20000, and
          // the call at 30000 ends the body. No length is announced, so the client learns the end
          // from the chunked coding alone.
          if (offset >= 30000) {
            sink.done();
          } else {
            const std::string piece(10000, 'c');
            sink.write(piece.data(), piece.size());
          }
          return true;
        });
  });
  s.Post("/empty", [](const httplib::Request&, httplib::Response& r) {
    r.status = 204;
    r.set_header("X-Empty", "yes");
  });
  s.Post("/missing", [](const httplib::Request&, httplib::Response& r) {
    r.status = 404;
    r.set_content("not here", "text/plain");
  });
  s.Post("/busy", [](const httplib::Request&, httplib::Response& r) {
    r.status = 503;
    r.set_header("Retry-After", "7");
    r.set_content("later", "text/plain");
  });
  ASSERT_TRUE(server->Start()) << server->port();
  MakeManager();

  struct Case {
    std::string path;
    int32_t code;
    std::string body;
    std::string header_line;  // expected among the lines; empty: none
  };
  // The last two rows expect an empty body although their handlers send text: outside the success
  // statuses the manager hands over the code and headers only.
  const Case cases[] = {
      {"/small", 200, "echo:request body", "Content-Type: text/plain"},
      {"/big", 200, big, "Content-Length: 5000000"},
      {"/chunked", 200, std::string(30000, 'c'), "Transfer-Encoding: chunked"},
      {"/empty", 204, "", "X-Empty: yes"},
      {"/missing", 404, "", "Content-Type: text/plain"},
      {"/busy", 503, "", "Retry-After: 7"},
  };
  for (const Case& c : cases) {
    CompletionWaiter waiter;
    Send(waiter, server->Url(c.path));
    ASSERT_TRUE(waiter.Wait()) << c.path;
    // Type 1 stands for an answer from the server, whatever its status, so 404 and 503 count as
    // well.
    EXPECT_EQ(waiter.info().type, 1) << c.path << " " << waiter.info().ToString();
    EXPECT_EQ(waiter.info().code, c.code) << c.path;
    EXPECT_EQ(waiter.body().size(), c.body.size()) << c.path;
    // Compared inside EXPECT_TRUE so that a mismatch does not print five million characters; the
    // size check above gives the readable hint.
    EXPECT_TRUE(waiter.body() == c.body) << c.path;
    ASSERT_NE(waiter.info().headers, nullptr) << c.path;
    EXPECT_THAT(waiter.info().headers->lines[0], HasSubstr("HTTP/1.1 "));
    EXPECT_THAT(waiter.info().headers->lines, Contains(c.header_line)) << c.path;
  }
}

TEST_F(LoopbackManagerTest, ConnectionFailures) {
  LoopbackServer* untrusted = MakeHttpsServer(/*trusted=*/false);
  // Atomic because the handler would set it on a server thread while the test reads it on its own.
  std::atomic<bool> reached{false};
  untrusted->server().Post("/", [&](const httplib::Request&, httplib::Response&) {
    reached.store(true);
  });
  ASSERT_TRUE(untrusted->Start());
  // Announces 100 bytes and closes after 9. The status line alone says 200, so this shows that a
  // truncated body turns the whole request into a failure.
  testing::RawResponseServer cut_short(
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
  MakeManager();

  struct Case {
    std::string url;
    int32_t platform_error;  // 0: any
  };
  // Nothing listening, a certificate the client does not accept, and a body cut short. Only the
  // first has a fixed error number here; for the others any nonzero one will do.
  const Case cases[] = {
      {absl::StrCat("http://127.0.0.1:", testing::UnusedPort(), "/"), 12029},
      {untrusted->Url("/"), 0},
      {cut_short.Url("/"), 0},
  };
  for (const Case& c : cases) {
    CompletionWaiter waiter;
    Send(waiter, c.url);
    ASSERT_TRUE(waiter.Wait()) << c.url;
    EXPECT_EQ(waiter.info().type, 0) << c.url << " " << waiter.info().ToString();
    EXPECT_EQ(waiter.info().code, 2) << c.url;
    EXPECT_EQ(waiter.body(), "") << c.url;
    EXPECT_NE(waiter.info().platform_error, 0) << c.url;
    EXPECT_THAT(waiter.info().description, HasSubstr("Status_")) << c.url;
    if (c.platform_error != 0) {
      EXPECT_EQ(waiter.info().platform_error, c.platform_error);
      EXPECT_EQ(waiter.info().description,
                absl::StrCat("Status_ConnectFailed: ", c.platform_error));
    }
  }
  // The certificate is refused before the request goes out, so the handler never ran.
  EXPECT_FALSE(reached.load());
}

TEST_F(LoopbackManagerTest, StalledServerTimesOut) {
  LoopbackServer* server = MakeHttpsServer();
  server->server().Post("/stall", [server](const httplib::Request&, httplib::Response& r) {
    server->WaitForRelease();
    r.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server->Start()) << server->port();
  WindowsNetworkManagerOptions options;
  // Far below the 30 seconds after which WaitForRelease gives up by itself, so the timeout is what
  // ends the request.
  options.receive_timeout_ms = 300;
  MakeManager(options);
  CompletionWaiter waiter;
  Send(waiter, server->Url("/stall"));
  ASSERT_TRUE(waiter.Wait());
  // Released only once the failure is in; earlier, the late answer could win against the timeout.
  server->Release();
  EXPECT_EQ(waiter.info().type, 0);
  EXPECT_EQ(waiter.info().code, 2);
  EXPECT_EQ(waiter.info().platform_error, 12002);
  EXPECT_EQ(waiter.info().description, "Status_ConnectFailed: 12002");
}

TEST_F(LoopbackManagerTest, ConcurrentRequestsShareConnections) {
  LoopbackServer* server = MakeHttpsServer();
  server->server().Post("/n", [server](const httplib::Request& request,
                                       httplib::Response& r) {
    // Noted from inside the handler, so only connections that carried a request are counted.
    server->NoteConnection(request);
    r.set_content(request.body, "text/plain");
  });
  // Idle connections must survive between rounds, even in slow builds.
  server->set_keep_alive_seconds(5);
  ASSERT_TRUE(server->Start()) << server->port();
  MakeManager();
  // Equal to kWorkerThreads, so one round can occupy the whole pool.
  constexpr int kRequests = 20;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<CompletionWaiter>> waiters;
    for (int i = 0; i < kRequests; ++i) {
      // Held by pointer because the callback is tied to this waiter, which must not move when the
      // vector grows.
      waiters.push_back(std::make_unique<CompletionWaiter>());
      Send(*waiters.back(), server->Url("/n"));
    }
    // The whole round is waited for before the next begins. That leaves idle connections to pick
    // up again and keeps the number of requests in flight at 20 or less.
    for (auto& waiter : waiters) {
      ASSERT_TRUE(waiter->Wait());
      EXPECT_EQ(waiter->info().code, 200) << waiter->info().ToString();
      EXPECT_EQ(waiter->body(), "request body");
    }
  }
  // 60 requests, at most 20 at once: kept-alive connections are reused.
  EXPECT_LE(server->connection_count(), static_cast<size_t>(kRequests));
}

TEST_F(LoopbackManagerTest, CancellingStalledRequestsIsPrompt) {
  LoopbackServer* server = MakeHttpsServer();
  server->server().Post("/stall", [server](const httplib::Request&, httplib::Response& r) {
    server->WaitForRelease();
    r.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server->Start()) << server->port();
  MakeManager();  // Product timeouts: minutes.

  CompletionWaiter single;
  const int32_t single_id = Send(single, server->Url("/stall"));
  std::vector<std::unique_ptr<CompletionWaiter>> waiters;
  // With the single one above, 26 requests meet 20 workers, so at least 6 have no worker yet.
  for (int i = 0; i < 25; ++i) {  // More than the pool: some stay queued.
    waiters.push_back(std::make_unique<CompletionWaiter>());
    Send(*waiters.back(), server->Url("/stall"));
  }
  EXPECT_TRUE(manager_->CancelRequest(single_id));
  // Checked without waiting: CancelRequest delivers the completion before it returns.
  ASSERT_TRUE(single.HasCompleted());
  EXPECT_EQ(single.info().code, 1);

  const absl::Time start = absl::Now();
  manager_->CancelAllRequests();
  // Ten seconds is well under both the 30 second stall of the handlers and the 300 second receive
  // timeout, so passing means that the transfers were aborted rather than left to run out.
  EXPECT_LT(absl::Now() - start, absl::Seconds(10));
  for (auto& waiter : waiters) {
    ASSERT_TRUE(waiter->HasCompleted());
    EXPECT_EQ(waiter->info().type, 0);
    EXPECT_EQ(waiter->info().code, 1);
  }
  server->Release();

  CompletionWaiter late;
  // CancelAllRequests is final for a manager: a later Send returns 0 and has already completed the
  // waiter as cancelled.
  EXPECT_EQ(Send(late, server->Url("/stall")), 0);
  ASSERT_TRUE(late.HasCompleted());
  EXPECT_EQ(late.info().code, 1);
}

// A service answering a gigabyte, with or without announcing it, costs the
// host no more than the body limit: the request fails there, and the rest
// is never received.
TEST_F(LoopbackManagerTest, HugeBodiesFailAtTheLimitWithLittleMemory) {
  // 1 GiB, 64 times the default body limit of 16 MiB.
  constexpr uint64_t kBodySize = uint64_t{1} << 30;
  // 64 MiB, four times the body limit, which leaves room for buffers and for the server living in
  // the same process.
  constexpr int64_t kGrowthBound = 64 << 20;
  // The server's handlers may still run after the test body returns, so
  // what they touch is shared with them rather than on this stack.
  struct Stream {
    std::atomic<uint64_t> sent{0};
    const std::string piece = std::string(64 * 1024, 'h');
    bool Write(httplib::DataSink& sink) {
      // Counted before the write, so a piece whose write fails is included and the total is never
      // too low.
      sent += piece.size();
      // False once the client is gone; passed on by the providers, it makes httplib stop producing
      // the body.
      return sink.write(piece.data(), piece.size());
    }
  };
  const auto stream = std::make_shared<Stream>();
  servers_.push_back(std::make_unique<LoopbackServer>());
  LoopbackServer* server = servers_.back().get();
  server->server().Post(
      "/chunked", [stream](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider(
            "application/octet-stream",
            [stream](size_t offset, httplib::DataSink& sink) {
              if (offset < kBodySize) return stream->Write(sink);
              sink.done();
              return true;
            });
      });
  server->server().Post(
      "/announced", [stream](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(
            kBodySize, "application/octet-stream",
            [stream](size_t, size_t, httplib::DataSink& sink) {
              // Needs no end of its own, as httplib stops asking at the announced length. Offset
              // and length can be ignored: all pieces are alike, and 1 GiB is exactly 16384 of
              // them, so the last one does not overshoot.
              return stream->Write(sink);
            });
      });
  ASSERT_TRUE(server->Start()) << server->port();
  MakeManager();
  for (const char* path : {"/chunked", "/announced"}) {
    SCOPED_TRACE(path);
    stream->sent = 0;
    const kest::testing::PeakMemoryGrowth growth;
    CompletionWaiter waiter;
    Send(waiter, server->Url(path));
    ASSERT_TRUE(waiter.Wait());
    EXPECT_EQ(waiter.info().type, 0);
    EXPECT_EQ(waiter.info().code, 2);
    EXPECT_EQ(waiter.info().description,
              "Status_ResponseTooLarge: over 16777216 bytes");
    EXPECT_EQ(waiter.info().platform_error, ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(waiter.body(), "");
    if (kest::testing::kPeakMemoryIsMeaningful) {
      EXPECT_GE(growth.Bytes(), 0);
      EXPECT_LT(growth.Bytes(), kGrowthBound);
    }
    // 256 MiB is looser than the body limit because this counts what the server handed over,
    // including bytes still in socket buffers when the client gave up.
    EXPECT_LT(stream->sent.load(), kBodySize / 4);
  }
}

}  // namespace
}  // namespace orvo::net
