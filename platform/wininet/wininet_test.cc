// Loopback tests of the WinINet stand-in: real HTTP and HTTPS servers
// (cpp-httplib) started by each test, with a test CA made at run time.
#include "platform/wininet/wininet.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winerror.h"
#include "platform/wininet/testing/additional_ca.h"
#include "platform/wininet/wininet_functions.h"
#include "tests/support/peak_memory.h"
#include "tests/support/test_certificates.h"

namespace kest::wininet {
namespace {

// OpenRequest passes these with every request it opens and adds INTERNET_FLAG_SECURE per call. By
// the contract in wininet.h they change nothing here, so the connection counts checked below do
// not depend on INTERNET_FLAG_KEEP_CONNECTION.
constexpr DWORD kRequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
    INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI;
// Not a multiple of the 1 MiB reads used on it: 5,000,000 is four full reads and a rest of 805,696
// bytes, so the last read with data is a partial one.
constexpr size_t kBigBodySize = 5'000'000;
// What /endless would send if read to the end: never held anywhere whole.
constexpr uint64_t kEndlessBodySize = uint64_t{1} << 30;
// Must divide kEndlessBodySize if the body is to end exactly there: 2^30 / 2^16 gives 16,384
// pieces. The client side uses the same size for its read buffer.
constexpr size_t kEndlessPieceSize = 64 * 1024;

// The test certificates, made once per test program; a static object, so
// that their folder goes at exit.
const kest::testing::TestCertificates& Certificates() {
  // Made on first use, so a run without HTTPS tests never creates them. The tests that need them
  // assert ok() before starting a secure server.
  static const kest::testing::TestCertificates certificates;
  return certificates;
}

// An HTTP or HTTPS server on 127.0.0.1 with the routes the tests use. It
// records what it was asked and on which client ports (one per TCP
// connection), and stops when destroyed.
class LoopbackServer {
 public:
  // Everything is configured and the port bound before the thread starts, so port() is final once
  // the constructor returns and no request can meet a half-configured server.
  explicit LoopbackServer(bool secure) {
    if (secure) {
      const kest::testing::TestCertificates& pki = Certificates();
      server_ = std::make_unique<httplib::SSLServer>(pki.cert_path().c_str(),
                                                     pki.key_path().c_str());
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    AddRoutes();
    // Enough threads for every concurrent client, and read and write limits
    // that a sanitizer build on a loaded machine stays well inside.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_read_timeout(60, 0);
    server_->set_write_timeout(60, 0);
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Without a port no thread is started. Callers notice through port(), and the destructor
    // relies on thread_ not being joinable in that case.
    if (port_ > 0) {
      thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Tells the destructor that listening is over, whatever the reason, so that it does not
        // wait for an accept loop that will not run any more.
        listen_ended_.store(true);
      });
    }
  }

  // The order matters. release_ comes first, because handlers parked in /stall or /trickle would
  // otherwise hold up the shutdown for as long as 60 seconds. The join comes before any member is
  // destroyed, because the routes capture `this`.
  ~LoopbackServer() {
    if (!release_.HasBeenNotified()) release_.Notify();
    if (!thread_.joinable()) return;
    // stop() is a no-op until the accept loop runs: wait for it to start.
    while (!server_->is_running() && !listen_ended_.load()) {
      std::this_thread::yield();
    }
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  // Notified by the first /stall request of this server and not reset, so a later request to the
  // route cannot be waited for with it.
  absl::Notification& stall_reached() { return stall_reached_; }
  absl::Notification& trickle_reached() { return trickle_reached_; }
  // Counts body bytes before compression, so for a gzip response this is the decoded size and not
  // what went over the wire.
  uint64_t endless_bytes_sent() const { return endless_bytes_sent_.load(); }
  // Call it before requesting /to-http. The route reads the value on a server thread, hence the
  // lock.
  void set_redirect_target(const std::string& url) {
    absl::MutexLock lock(&mu_);
    redirect_target_ = url;
  }

  // Counts distinct client ports of requests that reached the routing step. A connection that
  // failed in its TLS handshake, or that never sent a request, does not appear.
  size_t connection_count() {
    absl::MutexLock lock(&mu_);
    return client_ports_.size();
  }
  // Returns a copy, so the caller can search it without the lock while other requests come in.
  // When a redirect is followed, these are the headers of the last hop.
  httplib::Headers last_headers() {
    absl::MutexLock lock(&mu_);
    return last_headers_;
  }

 private:
  void AddRoutes() {
    httplib::Server& s = *server_;
    // Runs before the route is chosen, so by the time a client has its response,
    // connection_count() and last_headers() already include that request. Unhandled lets the
    // normal routing go on.
    s.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response&) {
          absl::MutexLock lock(&mu_);
          client_ports_.insert(req.remote_port);
          last_headers_ = req.headers;
          return httplib::Server::HandlerResponse::Unhandled;
        });
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello world", "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // The prefix shows that the body went through the server: "payload" comes back as 5 + 7 = 12
      // bytes, the Content-Length that ResponsesOfEachKind expects.
      res.set_content("echo:" + req.body, "application/octet-stream");
    });
    s.Post("/headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "application/octet-stream");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(BigBody(), "application/octet-stream");
    });
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      // The server library compresses text/plain when the client accepts gzip, which it does not
      // do for application/octet-stream. ContentIsDecodedOnlyWhenAsked needs that.
      res.set_content(std::string(4000, 't'), "text/plain");
    });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain", [](size_t offset, httplib::DataSink& sink) {
            // `offset` is the number of body bytes written so far. The calls see 0, 5 and 10 and
            // write a chunk each, then 15 ends the body, which gives "chunkchunkchunk".
            if (offset < 3 * 5) {
              sink.write("chunk", 5);
            } else {
              sink.done();
            }
            return true;
          });
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.status = 204;
      // A 204 response has no body, so this header gives the test something to recognise the
      // response by.
      res.set_header("X-Test", "yes");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_header("Retry-After", "120");
      res.set_content("busy", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      // Marks the first hop. If this line shows up in the raw headers of the final response, the
      // heads of the two responses were mixed.
      res.set_header("X-Hop", "first");
      res.set_redirect("/hello");
    });
    s.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      absl::MutexLock lock(&mu_);
      res.set_redirect(redirect_target_);
    });
    // Announces 1,000 bytes, sends 100, then drops the connection.
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(std::string(100, 'c').data(), 100);
                                 // Reports the body as failed, so the connection closes 900 bytes
                                 // short of the announced length and the client can tell this from
                                 // a complete body.
                                 return false;
                               });
    });
    // A chunked body of kEndlessBodySize bytes, made piece by piece; gzip
    // when asked, so that each byte sent decodes to hundreds.
    s.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain", [this](size_t offset, httplib::DataSink& sink) {
            // One shared piece serves all calls, so the server does not add to the peak memory
            // that HugeBodyIsReceivedOnlyAsItIsRead measures in this same process.
            static const std::string piece(kEndlessPieceSize, 'e');
            if (offset >= kEndlessBodySize) {
              sink.done();
              return true;
            }
            // Added before the write, so a piece whose write then fails is counted too.
            endless_bytes_sent_ += piece.size();
            // The result of the write is passed on, so the body ends as soon as the client has
            // closed the connection.
            return sink.write(piece.data(), piece.size());
          });
    });
    // The head and a first piece of body, the rest only when the test ends.
    s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain", [this](size_t offset, httplib::DataSink& sink) {
            // The first call returns at once with the piece written; only the second call signals
            // and blocks. A notified trickle_reached_ therefore means that "first" has already
            // been written to the connection.
            if (offset == 0) return sink.write("first", 5);
            // A Notification may be notified only once, so later requests to this route must skip
            // the call.
            if (!trickle_reached_.HasBeenNotified()) trickle_reached_.Notify();
            // The limit keeps a handler from being parked forever should the release not come.
            release_.WaitForNotificationWithTimeout(absl::Seconds(60));
            sink.done();
            return true;
          });
    });
    // Answers only when the test ends.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Notified before blocking, so a test that has waited for it knows that the request arrived
      // and that no response head has been sent.
      if (!stall_reached_.HasBeenNotified()) stall_reached_.Notify();
      release_.WaitForNotificationWithTimeout(absl::Seconds(60));
      res.set_content("late", "text/plain");
    });
  }

  // Holds an SSLServer when the server is secure. The routes and the shutdown use the common base,
  // so both kinds behave alike.
  std::unique_ptr<httplib::Server> server_;
  // Stays at -1 until the bind; a value that is not positive means that the server is not running.
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> listen_ended_{false};
  absl::Notification stall_reached_;
  absl::Notification trickle_reached_;
  // Atomic and outside mu_, because the /endless handler adds to it on a server thread while the
  // test thread reads it.
  std::atomic<uint64_t> endless_bytes_sent_{0};
  // Notified by the destructor alone; it frees the handlers blocked in /stall and /trickle.
  absl::Notification release_;
  absl::Mutex mu_;
  std::set<int> client_ports_ ABSL_GUARDED_BY(mu_);
  httplib::Headers last_headers_ ABSL_GUARDED_BY(mu_);
  std::string redirect_target_ ABSL_GUARDED_BY(mu_);

 public:
  // Built on first use and never freed, so server threads can read it until the program ends.
  static const std::string& BigBody() {
    static const std::string* body = [] {
      auto* text = new std::string(kBigBodySize, '\0');
      // The repeating alphabet exposes lost or swapped pieces. 1 MiB leaves a remainder of 22 when
      // divided by 26, so dropping one full read would shift all later letters.
      for (size_t i = 0; i < text->size(); ++i)
        (*text)[i] = static_cast<char>('a' + i % 26);
      return text;
    }();
    return *body;
  }
};

// What one request brought back.
struct Fetched {
  // Also false when the request could not even be opened; `error` is then left at 0.
  bool sent = false;
  DWORD error = 0;  // of the send when !sent
  DWORD status = 0;
  // Keeps what arrived before a failing read, so a test can check both the partial body and
  // read_error.
  std::string body;
  DWORD read_error = 0;  // of the read that failed, if one did
  // The sizes of the successful reads in order, including the 0 that marks the end of the body. A
  // read that fails adds no entry, so a last entry of 0 means that the body was complete.
  std::vector<DWORD> read_sizes;
  std::vector<std::string> lines;  // raw header lines
};

// Turns the NUL-separated block into lines. For "AB\0C\0\0" the NUL at 2 yields "AB", the one at 4
// yields "C", and the one at 5 sits right at `start` and ends the loop. Text after the last NUL
// would be dropped.
std::vector<std::string> SplitRawHeaders(const std::vector<char>& raw) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\0') continue;
    if (i == start) break;  // the empty line that ends the block
    lines.emplace_back(raw.data() + start, i - start);
    start = i + 1;
  }
  return lines;
}

// A TCP socket bound to a free loopback port (in `*port`), or -1.
int BoundLoopbackSocket(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // The port is left at 0, which makes the kernel pick a free one; getsockname then reads back
  // which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t address_size = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address),
                    &address_size) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  // The caller owns the descriptor and must close it. As long as it is open, no other socket can
  // take the port.
  return fd;
}

// Gives each test a fresh plain HTTP server and a session without a proxy. Connections made with
// Connect belong to the fixture, request handles to whoever opened them. A server local to a test
// body is destroyed before TearDown runs, so a test that reaches one through session_ has to call
// CloseAll itself while that server still exists.
class WininetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(http_.port(), 0);
    session_ = InternetOpenA("Kest Test Agent", INTERNET_OPEN_TYPE_DIRECT,
                             nullptr, nullptr, 0);
    ASSERT_NE(session_, nullptr);
  }

  void TearDown() override {
    // Runs before http_ is destroyed, so the server does not have to wait for idle client
    // connections while it stops.
    CloseAll();
    // The additional CA is not tied to a session, so a test that set one would otherwise pass it
    // on to the next test.
    SetAdditionalCaFileForTesting("");
  }

  // Closes the session and its connections, so that its idle keep-alive
  // connections end before a server of the test stops.
  void CloseAll() {
    for (HINTERNET handle : handles_) InternetCloseHandle(handle);
    // Forgetting the handles makes a second call harmless: tests call CloseAll themselves and
    // TearDown calls it again.
    handles_.clear();
    if (session_ != nullptr) InternetCloseHandle(session_);
    session_ = nullptr;
  }

  // Contacts no server; an unreachable one shows only when a request is sent. It appends to
  // handles_ without a lock, so call it from the test's main thread only.
  HINTERNET Connect(const char* host, int port) {
    HINTERNET connection =
        InternetConnectA(session_, host, static_cast<INTERNET_PORT>(port),
                         nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    EXPECT_NE(connection, nullptr) << GetLastError();
    handles_.push_back(connection);
    return connection;
  }

  // The caller closes the returned handle, as it is not added to handles_. A failed open is
  // reported as a test failure and still returned as null, so callers can stop.
  HINTERNET OpenRequest(HINTERNET connection, const char* verb,
                        const char* path, bool secure) {
    HINTERNET request = HttpOpenRequestA(
        connection, verb, path, nullptr, nullptr, nullptr,
        kRequestFlags | (secure ? INTERNET_FLAG_SECURE : 0), 0);
    EXPECT_NE(request, nullptr) << GetLastError();
    return request;
  }

  // Performs one whole exchange: open, send, read to the end, collect the header lines and close.
  // A failed send or read is recorded in the result and not reported as a test failure, because
  // several tests expect one. It touches no fixture member, which lets
  // ConcurrentRequestsShareTheSession call it from many threads.
  Fetched Fetch(HINTERNET connection, const char* verb, const char* path,
                bool secure = false, const std::string& body = "",
                const std::string& headers = "", DWORD read_size = 4096,
                bool decode = false) {
    Fetched fetched;
    HINTERNET request = OpenRequest(connection, verb, path, secure);
    if (request == nullptr) return fetched;
    if (!headers.empty()) {
      EXPECT_TRUE(HttpAddRequestHeadersA(request, headers.data(),
                                         static_cast<DWORD>(headers.size()),
                                         HTTP_ADDREQ_FLAG_ADD));
    }
    // Set on the request handle, so other requests of the same connection keep their content
    // encodings.
    if (decode) {
      BOOL on = TRUE;
      EXPECT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_HTTP_DECODING,
                                     &on, sizeof(on)));
    }
    // The send takes a non-const pointer, so it gets a private copy. The copy has to live only
    // until the call returns, since the send blocks.
    std::string body_copy = body;
    fetched.sent = HttpSendRequestA(request, nullptr, 0,
                                    body.empty() ? nullptr : body_copy.data(),
                                    static_cast<DWORD>(body.size()));
    if (!fetched.sent) {
      // Read before the handle is closed, because another call may replace the thread's last
      // error.
      fetched.error = GetLastError();
      InternetCloseHandle(request);
      return fetched;
    }
    DWORD length = sizeof(fetched.status);
    EXPECT_TRUE(HttpQueryInfoA(request,
                               HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                               &fetched.status, &length, nullptr));
    EXPECT_EQ(length, sizeof(DWORD));
    std::vector<char> buffer(read_size);
    // The limit stops a body that never ends from hanging the test: with 4096-byte reads it allows
    // about 410 MB.
    for (int reads = 0; reads < 100'000; ++reads) {
      DWORD count = 0;
      if (!InternetReadFile(request, buffer.data(), read_size, &count)) {
        fetched.read_error = GetLastError();
        break;
      }
      // Recorded before the check for 0, so that the end of the body appears in read_sizes as
      // well.
      fetched.read_sizes.push_back(count);
      if (count == 0) break;
      fetched.body.append(buffer.data(), count);
    }
    fetched.lines = RawHeaderLines(request);
    InternetCloseHandle(request);
    return fetched;
  }

  // Queries the raw header lines with the sizing protocol and checks its
  // block format on the way.
  static std::vector<std::string> RawHeaderLines(HINTERNET request) {
    // A null buffer is the documented way to ask for the size: the call has to fail and still
    // store the size needed.
    DWORD size = 0;
    EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS, nullptr, &size,
                                nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // An empty block would still hold two NULs; anything smaller would make the index size - 2
    // below wrap around.
    if (size < 2) return {};
    // Filled with 'x' so that the NULs checked below can only have been written by the query.
    std::vector<char> raw(size, 'x');
    // One byte too few has to fail as well and report the full size again, not the size passed in.
    DWORD short_size = size - 1;
    EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS, raw.data(),
                                &short_size, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(short_size, size);
    DWORD written = size;
    EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS, raw.data(),
                               &written, nullptr));
    // The size needed counts every byte, the length written leaves out the last NUL. For the lines
    // "AB" and "C" that is 6 against 5.
    EXPECT_EQ(written, size - 1);  // without the block's last NUL
    EXPECT_EQ(raw[size - 2], '\0');
    EXPECT_EQ(raw[size - 1], '\0');
    return SplitRawHeaders(raw);
  }

  // Declared as a member, so it outlives TearDown, which closes the client's connections first.
  LoopbackServer http_{false};
  HINTERNET session_ = nullptr;
  std::vector<HINTERNET> handles_;
};

// Compares whole lines exactly, including the case of the header name and the spacing.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(WininetTest, ResponsesOfEachKind) {
  struct Case {
    const char* verb;
    const char* path;
    std::string body;
    DWORD status;
    std::string want_body;
    std::string want_line;  // a raw header line the response has
  };
  const Case kCases[] = {
      {"GET", "/hello", "", 200, "hello world", "Content-Length: 11"},
      {"POST", "/echo", "payload", 200, "echo:payload", "Content-Length: 12"},
      {"GET", "/chunked", "", 200, "chunkchunkchunk",
       "Transfer-Encoding: chunked"},
      {"GET", "/empty", "", 204, "", "X-Test: yes"},
      {"GET", "/missing", "", 404, "not here", "Content-Length: 8"},
      {"GET", "/busy", "", 503, "busy", "Retry-After: 120"},
      // Only the final response's head is kept.
      {"GET", "/redirect", "", 200, "hello world", "Content-Length: 11"},
  };
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  // All cases share one connection handle, so a leftover of one response would spoil the next
  // case.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const Fetched fetched = Fetch(connection, c.verb, c.path, false, c.body);
    // A 404 or 503 is still a successful send; only a failed exchange makes the call return FALSE.
    ASSERT_TRUE(fetched.sent) << fetched.error;
    EXPECT_EQ(fetched.status, c.status);
    EXPECT_EQ(fetched.read_error, 0u);
    EXPECT_EQ(fetched.body, c.want_body);
    ASSERT_FALSE(fetched.lines.empty());
    EXPECT_TRUE(absl::StartsWith(fetched.lines[0],
                                 absl::StrCat("HTTP/1.1 ", c.status, " ")))
        << fetched.lines[0];
    EXPECT_TRUE(HasLine(fetched.lines, c.want_line));
    EXPECT_FALSE(HasLine(fetched.lines, "X-Hop: first"));
    EXPECT_EQ(fetched.read_sizes.back(), 0u);
  }
}

TEST_F(WininetTest, LargeBodyComesInChunksOfTheCallersSize) {
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  const DWORD kReadSize = 1 << 20;
  const Fetched fetched =
      Fetch(connection, "GET", "/big", false, "", "", kReadSize);
  ASSERT_TRUE(fetched.sent) << fetched.error;
  EXPECT_EQ(fetched.body, LoopbackServer::BigBody());
  // 5,000,000 / 1,048,576 is 4, so at least 6 entries are expected: five reads with data, as none
  // may exceed the buffer, and the final 0.
  EXPECT_GE(fetched.read_sizes.size(), kBigBodySize / kReadSize + 2);
  for (DWORD size : fetched.read_sizes) EXPECT_LE(size, kReadSize);
  EXPECT_EQ(fetched.read_sizes.back(), 0u);
}

TEST_F(WininetTest, ContentLengthQuery) {
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  struct Case {
    const char* path;
    bool present;
    DWORD length;
  };
  // A chunked response does not announce its length, so the query must report the missing header
  // and not a length of 0.
  for (const Case& c :
       {Case{"/big", true, kBigBodySize}, Case{"/chunked", false, 0}}) {
    SCOPED_TRACE(c.path);
    HINTERNET request = OpenRequest(connection, "GET", c.path, false);
    ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0))
        << GetLastError();
    DWORD number = 0;
    DWORD size = sizeof(number);
    const BOOL ok = HttpQueryInfoA(
        request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number,
        &size, nullptr);
    EXPECT_EQ(ok != FALSE, c.present);
    if (c.present) {
      EXPECT_EQ(number, c.length);
    } else {
      EXPECT_EQ(GetLastError(),
                static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
    }
    InternetCloseHandle(request);
  }
}

TEST_F(WininetTest, RefusedConnectionFails) {
  // A bound socket that never listens: connecting to it is refused.
  int port = 0;
  // Must stay open until the fetch is over; closing it earlier would let another process listen on
  // that port.
  const int fd = BoundLoopbackSocket(&port);
  ASSERT_GE(fd, 0);
  HINTERNET connection = Connect("127.0.0.1", port);
  const Fetched fetched = Fetch(connection, "GET", "/hello");
  ::close(fd);
  EXPECT_FALSE(fetched.sent);
  EXPECT_EQ(fetched.error, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
}

TEST_F(WininetTest, CertificatesAreVerified) {
  ASSERT_TRUE(Certificates().ok());
  LoopbackServer https(true);
  ASSERT_GT(https.port(), 0);
  struct Case {
    const char* name;
    const char* host;
    bool trust_test_ca;
    bool through_flag_registry;  // as a program that loads the library does
    DWORD error;  // 0: success
  };
  // Both host names reach the same server, so "localhost" fails only because the certificate does
  // not carry that name. The order matters too: "flag cleared" follows a case that trusted the
  // test CA, so it passes only if clearing the flag really withdraws that trust.
  const Case kCases[] = {
      {"untrusted issuer", "127.0.0.1", false, false,
       ERROR_INTERNET_INVALID_CA},
      {"trusted test CA", "127.0.0.1", true, false, 0},
      {"name not in the certificate", "localhost", true, false,
       ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"flag cleared", "127.0.0.1", false, true, ERROR_INTERNET_INVALID_CA},
      {"flag set", "127.0.0.1", true, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string ca = c.trust_test_ca ? Certificates().ca_path() : "";
    if (c.through_flag_registry) {
      absl::CommandLineFlag* flag = absl::FindCommandLineFlag("test_ca_file");
      // The lookup gives null when no flag of that name is linked into the program.
      ASSERT_NE(flag, nullptr);
      std::string error;
      ASSERT_TRUE(flag->ParseFrom(ca, &error)) << error;
    } else {
      SetAdditionalCaFileForTesting(ca);
    }
    // A session of its own, so that no earlier TLS state is reused.
    HINTERNET session =
        InternetOpenA("", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection =
        InternetConnectA(session, c.host, https.port(), nullptr, nullptr,
                         INTERNET_SERVICE_HTTP, 0, 0);
    // Fetch works on the connection it is given, so this exchange runs in the session opened above
    // and not in session_.
    const Fetched fetched = Fetch(connection, "GET", "/hello", true);
    EXPECT_EQ(fetched.sent, c.error == 0);
    EXPECT_EQ(fetched.error, c.error);
    if (fetched.sent) {
      EXPECT_EQ(fetched.body, "hello world");
    }
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
  }
}

TEST_F(WininetTest, HttpsIsNeverRedirectedToHttp) {
  ASSERT_TRUE(Certificates().ok());
  SetAdditionalCaFileForTesting(Certificates().ca_path());
  LoopbackServer https(true);
  // The target is a running server that would answer, so the failure can only come from refusing
  // the change of scheme.
  https.set_redirect_target(
      absl::StrCat("http://127.0.0.1:", http_.port(), "/hello"));
  HINTERNET connection = Connect("127.0.0.1", https.port());
  const Fetched fetched = Fetch(connection, "GET", "/to-http", true);
  EXPECT_FALSE(fetched.sent);
  EXPECT_EQ(fetched.error, static_cast<DWORD>(ERROR_HTTP_REDIRECT_FAILED));
  // Closes the client's connections while `https` still exists; it is destroyed at the end of this
  // body, before TearDown.
  CloseAll();
}

// A server that stops before the head fails the send; one that stops
// mid-body fails the read, after what it sent.
TEST_F(WininetTest, StalledServerTimesOut) {
  DWORD timeout_ms = 200;
  // Has to come before Connect: a handle takes over the timeouts when it is opened, and later
  // changes to the session do not reach it.
  ASSERT_TRUE(InternetSetOptionA(session_, INTERNET_OPTION_RECEIVE_TIMEOUT,
                                 &timeout_ms, sizeof(timeout_ms)));
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  for (const char* path : {"/stall", "/trickle"}) {
    SCOPED_TRACE(path);
    const bool mid_body = absl::string_view(path) == "/trickle";
    const absl::Time start = absl::Now();
    const Fetched fetched = Fetch(connection, "GET", path);
    // Far above the 200 ms timeout and far below the 60 seconds the server would wait, so only the
    // timeout can explain an end within this limit.
    EXPECT_LT(absl::Now() - start, absl::Seconds(10));
    EXPECT_EQ(fetched.sent, mid_body);
    EXPECT_EQ(mid_body ? fetched.read_error : fetched.error,
              static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    EXPECT_EQ(fetched.body, mid_body ? "first" : "");
  }
}

// The head is in, so the send succeeds; the reads hand over what came and
// then fail.
TEST_F(WininetTest, BodyCutShortIsAFailure) {
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  const Fetched fetched = Fetch(connection, "GET", "/cut");
  ASSERT_TRUE(fetched.sent) << fetched.error;
  EXPECT_EQ(fetched.status, 200u);
  EXPECT_EQ(fetched.body, std::string(100, 'c'));
  EXPECT_EQ(fetched.read_error,
            static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));
}

// The send returns with the head; the body comes in as it is read, with a
// bounded amount ahead, also where a little of it on the wire decodes to a
// lot. Closing the handle mid-body ends the exchange, and its connection,
// which still carries the rest, is never reused.
TEST_F(WininetTest, HugeBodyIsReceivedOnlyAsItIsRead) {
  // Twice the allowed growth of 16 MiB, so a client that kept everything it had received would
  // exceed the bound in either pass.
  constexpr uint64_t kReadBytes = 32 << 20;
  constexpr int64_t kGrowthBound = 16 << 20;
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "gzip" : "identity");
    const kest::testing::PeakMemoryGrowth growth;
    HINTERNET request = OpenRequest(connection, "GET", "/endless", false);
    if (compressed) {
      static constexpr char kGzip[] = "Accept-Encoding: gzip\r\n";
      // The length leaves out the terminating NUL of the array, which must not become part of the
      // header.
      ASSERT_TRUE(HttpAddRequestHeadersA(request, kGzip, sizeof(kGzip) - 1,
                                         HTTP_ADDREQ_FLAG_ADD));
      BOOL on = TRUE;
      ASSERT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_HTTP_DECODING,
                                     &on, sizeof(on)));
    }
    ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0))
        << GetLastError();
    // Shows that the server really compressed the gzip pass and only that one; without it the
    // second pass could silently repeat the first.
    ASSERT_EQ(HasLine(RawHeaderLines(request), "Content-Encoding: gzip"),
              compressed);
    std::vector<char> buffer(kEndlessPieceSize);
    uint64_t received = 0;
    while (received < kReadBytes) {
      DWORD count = 0;
      ASSERT_TRUE(InternetReadFile(request, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), &count))
          << GetLastError();
      ASSERT_GT(count, 0u);
      ASSERT_EQ(buffer[count - 1], 'e');
      received += count;
    }
    // The figure is skipped in builds where peak memory says nothing about the client.
    if (kest::testing::kPeakMemoryIsMeaningful) {
      EXPECT_GE(growth.Bytes(), 0);
      EXPECT_LT(growth.Bytes(), kGrowthBound);
    }
    EXPECT_TRUE(InternetCloseHandle(request));
    // Compressed, the whole body fits in the sockets' buffers.
    if (!compressed) {
      // The client has read 32 MiB, and the limit of 256 MiB leaves ample room for buffers on the
      // way. The check holds for the first pass only, and the counter then contains nothing from
      // the gzip pass.
      EXPECT_LT(http_.endless_bytes_sent(), kEndlessBodySize / 4);
    }
  }
  for (int i = 0; i < 2; ++i) {
    const Fetched fetched = Fetch(connection, "GET", "/hello");
    ASSERT_TRUE(fetched.sent) << fetched.error;
    EXPECT_EQ(fetched.body, "hello world");
  }
  // One connection for each /endless request, both dropped with their bodies unread, and a third
  // shared by the two /hello requests. A count of 4 would mean that the last two did not share
  // one.
  EXPECT_EQ(http_.connection_count(), 3u);
}

TEST_F(WininetTest, HeaderLinesWithCrOrLfAreRefused) {
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  HINTERNET request = OpenRequest(connection, "POST", "/headers", false);
  // One block hides a second header behind a lone CR, the other behind a lone LF. Both ways of
  // passing header lines, the add call and the send call, must refuse them.
  for (const char* block :
       {"X-A: 1\rInjected: 1\r\n", "X-A: 1\nInjected: 1\r\n"}) {
    EXPECT_FALSE(HttpAddRequestHeadersA(request, block, static_cast<DWORD>(-1),
                                        HTTP_ADDREQ_FLAG_ADD));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(
        HttpSendRequestA(request, block, static_cast<DWORD>(-1), nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The same handle still works after four refused calls, and the server sees no trace of the
  // refused lines.
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0))
      << GetLastError();
  EXPECT_EQ(http_.last_headers().count("Injected"), 0u);
  InternetCloseHandle(request);
}

TEST_F(WininetTest, ClosedOrMistypedHandlesFail) {
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  HINTERNET request = OpenRequest(connection, "GET", "/hello", false);
  ASSERT_TRUE(InternetCloseHandle(request));
  DWORD count = 0;
  char buffer[16];
  EXPECT_FALSE(InternetReadFile(request, buffer, sizeof(buffer), &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(InternetCloseHandle(request));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A connection handle is valid but of the wrong kind, which has an error of its own, distinct
  // from that of a closed handle.
  EXPECT_FALSE(HttpSendRequestA(connection, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(),
            static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
}

TEST_F(WininetTest, ChildHandlesOutliveTheirParents) {
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  ASSERT_TRUE(InternetCloseHandle(session_));
  // Keeps CloseAll from closing the handle a second time.
  session_ = nullptr;
  const Fetched fetched = Fetch(connection, "GET", "/hello");
  ASSERT_TRUE(fetched.sent) << fetched.error;
  EXPECT_EQ(fetched.body, "hello world");
}

// A send waiting for the head, and a read waiting for more of the body.
TEST_F(WininetTest, ClosingTheRequestFromAnotherThreadCancelsPromptly) {
  struct Case {
    const char* path;
    // Refers to a notification inside http_, which signals that the handler for this path is about
    // to block.
    absl::Notification& server_waits;
    bool blocks_in_read;
  };
  const Case kCases[] = {{"/stall", http_.stall_reached(), false},
                         {"/trickle", http_.trickle_reached(), true}};
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    HINTERNET request = OpenRequest(connection, "GET", c.path, false);
    std::atomic<DWORD> error{0};
    absl::Notification first_read;
    // Captures locals of this loop pass by reference, so it is joined before they go out of scope.
    std::thread client([&] {
      if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
        // The last error is kept per thread, so it has to be read here and not after the join.
        error = GetLastError();
        return;
      }
      char buffer[64];
      DWORD count = 0;
      while (InternetReadFile(request, buffer, sizeof(buffer), &count) &&
             count > 0) {
        if (!first_read.HasBeenNotified()) first_read.Notify();
      }
      error = GetLastError();
    });
    // Makes sure that the request has reached the server, so the close hits a running exchange and
    // not one that has yet to start.
    ASSERT_TRUE(
        c.server_waits.WaitForNotificationWithTimeout(absl::Seconds(30)));
    if (c.blocks_in_read) {
      // Waits until the client holds the first piece. Its next read then has nothing to return,
      // since the server sends no more.
      ASSERT_TRUE(first_read.WaitForNotificationWithTimeout(absl::Seconds(30)));
    }
    const absl::Time start = absl::Now();
    EXPECT_TRUE(InternetCloseHandle(request));
    client.join();
    // The receive timeout is left at its default of 30 seconds here, so an end within half a
    // second must come from the close.
    EXPECT_LT(absl::Now() - start, absl::Milliseconds(500));
    // A read that starts after the close finds the handle gone.
    if (c.blocks_in_read && error.load() == ERROR_INVALID_HANDLE) continue;
    EXPECT_EQ(error.load(),
              static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  }
}

TEST_F(WininetTest, SequentialRequestsReuseOneConnection) {
  ASSERT_TRUE(Certificates().ok());
  SetAdditionalCaFileForTesting(Certificates().ca_path());
  LoopbackServer https(true);
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https" : "http");
    LoopbackServer& server = secure ? https : http_;
    HINTERNET connection = Connect("127.0.0.1", server.port());
    for (int i = 0; i < 3; ++i) {
      const Fetched fetched = Fetch(connection, "GET", "/hello", secure);
      ASSERT_TRUE(fetched.sent) << fetched.error;
      EXPECT_EQ(fetched.status, 200u);
    }
    // Three requests from one client port show that each later request took the idle connection of
    // the one before.
    EXPECT_EQ(server.connection_count(), 1u);
  }
  // Needed before `https` goes out of scope, as its kept-alive connection is still in the
  // session's pool.
  CloseAll();
}

// A kept-alive connection lives in the session's pool; closing the session
// handle closes it at once, even while a request still holds the session.
TEST_F(WininetTest, ClosingTheSessionClosesItsIdleConnections) {
  int port = 0;
  const int listener = BoundLoopbackSocket(&port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  absl::Notification answered;
  std::atomic<bool> client_closed{false};
  // A bare socket server, because the test has to observe the moment when the client closes its
  // end of the connection.
  std::thread server([&] {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    // The request has no body, so the blank line after the headers is its end. A read may return
    // only part of the request, hence the loop.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof(buffer));
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    if (::write(client, response.data(), response.size()) > 0) {
      answered.Notify();
      // The next thing the client does with the connection is close it.
      pollfd poll_fd{client, POLLIN, 0};
      // Readable with a read of 0 bytes means that the peer closed the connection. A timeout, or
      // further data, leaves client_closed false.
      if (::poll(&poll_fd, 1, 30'000) == 1 &&
          ::read(client, buffer, sizeof(buffer)) == 0) {
        client_closed.store(true);
      }
    }
    ::close(client);
  });
  HINTERNET connection = Connect("127.0.0.1", port);
  const Fetched fetched = Fetch(connection, "GET", "/hello");
  EXPECT_TRUE(fetched.sent) << fetched.error;
  EXPECT_EQ(fetched.body, "ok");
  ASSERT_TRUE(answered.WaitForNotificationWithTimeout(absl::Seconds(30)));
  // The exchange is complete and the connection still open, so the close seen later is the work of
  // CloseAll.
  EXPECT_FALSE(client_closed.load());
  // An open request keeps the session object alive past its handle's close.
  HINTERNET pending = OpenRequest(connection, "GET", "/hello", false);
  const absl::Time start = absl::Now();
  CloseAll();
  // The thread ends when it sees the close or after its 30-second poll. The 10-second limit below
  // therefore tells a prompt close from a timeout.
  server.join();
  ::close(listener);
  EXPECT_TRUE(client_closed.load());
  EXPECT_LT(absl::Now() - start, absl::Seconds(10));
  // The request handle is still valid after its session and connection handles were closed.
  EXPECT_TRUE(InternetCloseHandle(pending));
}

TEST_F(WininetTest, ConcurrentRequestsShareTheSession) {
  ASSERT_TRUE(Certificates().ok());
  SetAdditionalCaFileForTesting(Certificates().ca_path());
  LoopbackServer https(true);
  HINTERNET connection = Connect("127.0.0.1", https.port());
  constexpr int kThreads = 8;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // All threads use the same connection handle, each with request handles of its own. Failures
    // are counted and not asserted here, so the sum below has to be 8 * 3 = 24.
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        const Fetched fetched = Fetch(connection, "GET", "/hello", true);
        if (fetched.sent && fetched.body == "hello world") ++succeeded;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), kThreads * 3);
  CloseAll();
}

TEST_F(WininetTest, SendsOnlyTheCallersHeaders) {
  struct Case {
    std::string headers;
    std::vector<std::pair<std::string, std::string>> want;  // exact name case
    std::vector<std::string> absent;
  };
  // The names in `absent` are headers that libcurl can add on its own, such as Accept, or a
  // Content-Type for a POST. They may reach the server only if the caller gave them.
  const Case kCases[] = {
      {"X-MiXeD: Value\r\n",
       {{"X-MiXeD", "Value"}, {"User-Agent", "Kest Test Agent"}},
       {"Expect", "Accept", "Content-Type", "Accept-Encoding"}},
      {"Content-Type: application/json\r\nAccept: */*\r\n",
       {{"Content-Type", "application/json"}, {"Accept", "*/*"}},
       {"Expect"}},
  };
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.headers);
    const Fetched fetched = Fetch(connection, "POST", "/headers", false,
                                  std::string(2000, 'b'), c.headers);
    ASSERT_TRUE(fetched.sent) << fetched.error;
    const httplib::Headers seen = http_.last_headers();
    for (const auto& want : c.want) {
      // Lookups in httplib::Headers ignore case, so the exact spelling of the name has to be
      // compared by hand.
      const auto it =
          std::find_if(seen.begin(), seen.end(),
                       [&](const auto& h) { return h.first == want.first; });
      ASSERT_NE(it, seen.end()) << want.first;
      EXPECT_EQ(it->second, want.second);
    }
    for (const std::string& name : c.absent)
      EXPECT_EQ(seen.count(name), 0u) << name;
  }
}

TEST_F(WininetTest, ContentIsDecodedOnlyWhenAsked) {
  HINTERNET connection = Connect("127.0.0.1", http_.port());
  for (bool decode : {false, true}) {
    SCOPED_TRACE(decode);
    const Fetched fetched = Fetch(connection, "GET", "/text", false, "",
                                  "Accept-Encoding: gzip\r\n", 4096, decode);
    ASSERT_TRUE(fetched.sent) << fetched.error;
    // The header line stays in the raw headers in both passes, so a caller cannot tell from it
    // whether the body it reads is still compressed.
    ASSERT_TRUE(HasLine(fetched.lines, "Content-Encoding: gzip"));
    if (decode) {
      EXPECT_EQ(fetched.body, std::string(4000, 't'));
    } else {
      // Every gzip stream starts with these two bytes, so the body was handed over as it came.
      EXPECT_TRUE(absl::StartsWith(fetched.body, "\x1f\x8b"));
    }
  }
}

// The table is filled by position, so the first, seventh and last entries are compared to show
// that the order matches the struct.
TEST(WininetFunctionsTest, RealTableCallsTheEntryPoints) {
  const WininetFunctions& functions = RealWininetFunctions();
  EXPECT_EQ(functions.InternetOpenA, &::InternetOpenA);
  EXPECT_EQ(functions.HttpQueryInfoA, &::HttpQueryInfoA);
  EXPECT_EQ(functions.InternetCloseHandle, &::InternetCloseHandle);
}

}  // namespace
}  // namespace kest::wininet
