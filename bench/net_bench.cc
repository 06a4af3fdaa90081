// POST round trips per second through OrvoHttpClient to a loopback HTTPS
// server with keep-alive, beside the same requests made directly with
// libcurl easy handles on a shared connection cache; counts TLS handshakes
// (new connections) at the server.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "absl/synchronization/mutex.h"
#include "net/http/orvo_http_client.h"
#include "net/network/testing/scripted_wininet.h"
#include "net/network/testing/test_servers.h"
#include "net/network/windows_network_manager.h"
#include "platform/wininet/testing/additional_ca.h"
#include "platform/wininet/wininet.h"

namespace {

using orvo::net::testing::LoopbackServer;
using orvo::net::testing::TestCertificates;
using wireless_halvern_kest_kestlog::HttpClient;
using wireless_halvern_kest_kestlog::OrvoHttpClient;

// 512 bytes, shared by all threads. The loopback server echoes the body, so the benchmarks that
// use it compare the reply's size with this one.
const std::string& Payload() {
  static const std::string* payload = new std::string(512, 'p');
  return *payload;
}

// One completion: an atomic flag, so the caller's wait costs no mutex.
class Done {
 public:
  // The flag is set before the wake-up, so a woken waiter finds it true. Nothing clears it: each
  // request needs its own Done.
  void Notify() {
    flag_.test_and_set();
    flag_.notify_one();
  }
  // Returns at once if Notify() has already set the flag, so a completion that comes before the
  // wait is not lost.
  void Wait() { flag_.wait(false); }

 private:
  std::atomic_flag flag_;
};

// The server's handler captures `this`, so a Fixture must stay at one address for as long as the
// server runs; GetFixture() keeps it on the heap for good.
struct Fixture {
  TestCertificates certificates;
  std::unique_ptr<LoopbackServer> server;
  std::string url;

  Fixture() {
    kest::wininet::SetAdditionalCaFileForTesting(certificates.ca_path());
    server = std::make_unique<LoopbackServer>(certificates.cert_path(),
                                              certificates.key_path());
    // Echoes the request body, and passes each request to NoteConnection for the handshake figure.
    server->server().Post("/post", [this](const httplib::Request& request,
                                          httplib::Response& response) {
      server->NoteConnection(request);
      response.set_content(request.body, "application/octet-stream");
    });
    // Idle connections outlast short gaps between requests, so such gaps do not add handshakes to
    // the count.
    server->set_keep_alive_seconds(30);
    server->Start();
    url = server->Url("/post");
  }
};

// The static's initialization lets one thread build the fixture while the others wait, so all
// benchmark threads may call this at the same time.
Fixture& GetFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// Connections the server saw during one benchmark: each is one handshake.
void ReportHandshakes(benchmark::State& state) {
  // The library sums a counter over the threads. If all 20 threads set it, 20 connections would be
  // shown as 400.
  if (state.thread_index() == 0) {
    state.counters["tls_handshakes"] =
        static_cast<double>(GetFixture().server->connection_count());
  }
}

void BM_OrvoHttpClientPost(benchmark::State& state) {
  Fixture& fixture = GetFixture();
  // One client for all threads and for both thread counts, so connections it keeps can serve later
  // runs too.
  static OrvoHttpClient* client = new OrvoHttpClient();
  // Threads meet at a barrier when the timed loop starts, so this reset by thread 0 comes before
  // any request of the run.
  if (state.thread_index() == 0) fixture.server->ResetConnections();
  for (auto _ : state) {
    Done done;
    bool ok = false;
    // The callback holds references to `done` and `ok` on this stack frame, so the iteration must
    // not end before Wait() returns. `ok` is written before Notify(), and the atomic flag makes
    // that write visible to the waiting thread.
    client->SendPostHttpRequestAsync(
        fixture.url, Payload(), {{"Content-Type", "application/octet-stream"}},
        [&](absl::StatusOr<HttpClient::HttpResponse> response) {
          ok = response.ok() && response->status_code == 200 &&
               response->body.size() == Payload().size();
          done.Notify();
        });
    done.Wait();
    if (!ok) state.SkipWithError("request failed");
  }
  // Each thread gives its own iterations and the library adds them up, so the rate is that of all
  // threads together.
  state.SetItemsProcessed(state.iterations());
  ReportHandshakes(state);
}
// The calling thread mostly sleeps in Wait(), so a rate based on its CPU time would come out far
// too high; real time is used instead.
BENCHMARK(BM_OrvoHttpClientPost)->Threads(1)->Threads(20)->UseRealTime();

// The same POSTs over scripted WinINet calls that answer at once: what the
// adapter, the manager and its worker hand-offs cost by themselves.
void BM_OrvoHttpClientScripted(benchmark::State& state) {
  // Uses neither the fixture nor its server, so it reports no handshakes.
  static OrvoHttpClient* client = [] {
    orvo::net::WindowsNetworkManagerOptions options;
    options.functions = &orvo::net::testing::ScriptedWininet();
    return new OrvoHttpClient(
        orvo::net::MakeWindowsNetworkManagerForTesting(nullptr, options));
  }();
  for (auto _ : state) {
    Done done;
    bool ok = false;
    client->SendPostHttpRequestAsync(
        "https://scripted.test/post", Payload(), {},
        [&](absl::StatusOr<HttpClient::HttpResponse> response) {
          // Only the status is checked here, not the size of the body.
          ok = response.ok() && response->status_code == 200;
          done.Notify();
        });
    done.Wait();
    if (!ok) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrvoHttpClientScripted)->Threads(1)->Threads(20)->UseRealTime();

// The same POSTs through the WinINet stand-in alone, called synchronously
// on each benchmark thread: what the manager adds is the difference to the
// adapter's rate. Each thread has its own session, so its own connection,
// closed with the session at the end.
void BM_WininetDirectPost(benchmark::State& state) {
  Fixture& fixture = GetFixture();
  if (state.thread_index() == 0) fixture.server->ResetConnections();
  HINTERNET session =
      InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = InternetConnectA(
      session, "127.0.0.1", static_cast<INTERNET_PORT>(fixture.server->port()),
      nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  static constexpr char kHeaders[] = "Content-Type: application/octet-stream";
  std::string body;
  char buffer[4096];
  for (auto _ : state) {
    HINTERNET request =
        HttpOpenRequestA(connection, "POST", "/post", nullptr, nullptr,
                         nullptr, INTERNET_FLAG_SECURE, 0);
    // A header length of -1 tells the call that the string ends in a zero and is to be measured.
    const BOOL sent = HttpSendRequestA(
        request, kHeaders, static_cast<DWORD>(-1),
        const_cast<char*>(Payload().data()),
        static_cast<DWORD>(Payload().size()));
    // Starts at 0 so that a failed status query fails the check against 200 below.
    DWORD status = 0;
    DWORD length = sizeof(status);
    // The NUMBER flag asks for the status as a DWORD in place of text; `length` gives the size of
    // that buffer.
    HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                   &status, &length, nullptr);
    body.clear();
    DWORD read = 0;
    // A successful read of 0 bytes marks the end of the body. Reading up to it leaves the
    // connection free for the next request.
    while (InternetReadFile(request, buffer, sizeof(buffer), &read) &&
           read > 0) {
      body.append(buffer, read);
    }
    // Closed before the check, so a failed request gives up its handle as well.
    InternetCloseHandle(request);
    if (!sent || status != 200 || body.size() != Payload().size()) {
      state.SkipWithError("request failed");
    }
  }
  InternetCloseHandle(connection);
  InternetCloseHandle(session);
  state.SetItemsProcessed(state.iterations());
  ReportHandshakes(state);
}
BENCHMARK(BM_WininetDirectPost)->Threads(1)->Threads(20)->UseRealTime();

// Appends the received bytes to the std::string given as CURLOPT_WRITEDATA, so the caller can
// check the size. Returning less than size * count would make libcurl abort the transfer.
size_t DiscardBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The static's initialization runs curl_global_init once, on one thread. Callers need Share()
// before their first curl_easy_init for that order to hold.
CURLSH* Share() {
  static CURLSH* share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* s = curl_share_init();
    // One mutex for each kind of shared data, indexed by curl_lock_data. They are static so that
    // the lambdas need no capture and can become the plain function pointers libcurl takes; the
    // unary plus makes that conversion, which a variadic argument would not.
    static std::mutex locks[CURL_LOCK_DATA_LAST];
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC,
                      +[](CURL*, curl_lock_data data, curl_lock_access, void*) {
                        locks[data].lock();
                      });
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC,
                      +[](CURL*, curl_lock_data data, void*) {
                        locks[data].unlock();
                      });
    // A connection opened by one thread can be reused by another, and a new one can resume a
    // cached TLS session.
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return s;
  }();
  return share;
}

void BM_CurlEasyPost(benchmark::State& state) {
  Fixture& fixture = GetFixture();
  CURLSH* share = Share();
  if (state.thread_index() == 0) fixture.server->ResetConnections();
  const std::string ca = fixture.certificates.ca_path();
  // One easy handle per thread, all on the shared connection cache.
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    std::string body;
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    // More than the 20 threads of the larger run, so an idle connection for each of them fits in
    // the cache.
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 32L);
    curl_easy_setopt(curl, CURLOPT_URL, fixture.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the bytes; the payload lives as long as the
    // process.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, Payload().data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE,
                     static_cast<long>(Payload().size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    // `body` and `headers` are new in each iteration, so their options must be set again before
    // each perform.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy the list, so it is freed only after the transfer has ended.
    curl_slist_free_all(headers);
    if (code != CURLE_OK || status != 200 || body.size() != Payload().size()) {
      state.SkipWithError("request failed");
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  ReportHandshakes(state);
}
BENCHMARK(BM_CurlEasyPost)->Threads(1)->Threads(20)->UseRealTime();

}  // namespace

// The fixture, the clients and the curl share are made by the first benchmark that needs them, so
// a filtered run sets up only what it uses.
int main(int argc, char** argv) {
  // As libkest_native.so does when it loads.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
