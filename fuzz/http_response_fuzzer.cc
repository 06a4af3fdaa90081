// Fuzzes the handling of an HTTP response from the wire: a loopback server
// answers with the input's bytes, which pass through the WinINet stand-in
// (status line, header block, body) and the network manager into the HTTP
// client of the configuration client (first byte even) or of the
// event-logging client (odd), which split the header lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "config/client/http/http_client_impl.h"
#include "config/core/logger.h"
#include "net/http/orvo_http_client.h"
#include "net/network/testing/test_servers.h"

namespace {

class QuietLogger : public experiments::vantarel::Logger {
 public:
  void Log(int, const std::string&, absl::SourceLocation) override {}
};

// Both clients run their own network manager for the whole run.
struct Clients {
  QuietLogger logger;
  portablevantarel::components::HTTPClientImpl config{
      &logger, [](portablevantarel::NetworkEvent) {}};
  wireless_halvern_kest_kestlog::OrvoHttpClient eventlog;
};

Clients& TheClients() {
  static Clients* clients = new Clients;
  return *clients;
}

// Connects to `port` and hangs up: a server still waiting for its one
// connection (the request failed before reaching it) then ends at once
// instead of at its accept time-out.
void ReleaseServer(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::close(fd);
}

void Wait(absl::Notification& done) {
  // Every answer ends with the server closing the connection; the transfer's
  // own time-outs (60 seconds to connect, 30 to receive) bound the rest.
  if (!done.WaitForNotificationWithTimeout(absl::Seconds(100))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  orvo::net::testing::RawResponseServer server(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (server.port() < 0) std::abort();
  absl::Notification done;
  if (data[0] % 2 == 0) {
    TheClients().config.Post(
        experiments::vantarel::HTTPRequest(server.Url("/sync"), "request", {}),
        [&done](experiments::vantarel::HTTPResponse) { done.Notify(); });
  } else {
    TheClients().eventlog.SendPostHttpRequestAsync(
        server.Url("/log"), "request", {},
        [&done](auto&&) { done.Notify(); });
  }
  Wait(done);
  ReleaseServer(server.port());
  return 0;
}
