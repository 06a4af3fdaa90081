// Loopback servers and certificates for the network stack's tests.
#include "net/network/testing/test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"

namespace orvo::net::testing {

namespace {

int ListenOnLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which PortOf reads back.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  return ntohs(address.sin_port);
}

}  // namespace

LoopbackServer::LoopbackServer()
    : server_(std::make_unique<httplib::Server>()), secure_(false) {}

LoopbackServer::LoopbackServer(const std::string& cert_path,
                               const std::string& key_path)
    : server_(std::make_unique<httplib::SSLServer>(cert_path.c_str(),
                                                   key_path.c_str())),
      secure_(true) {}

LoopbackServer::~LoopbackServer() {
  // Handlers held in WaitForRelease must be let go first, or the join below would wait for them.
  // The check is needed because a Notification may be notified only once.
  if (!release_.HasBeenNotified()) release_.Notify();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

bool LoopbackServer::Start() {
  // Enough threads for every concurrent request of a manager and more.
  server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
  server_->set_keep_alive_max_count(100000);
  // Small answers go out at once instead of waiting for the client's ACK.
  server_->set_tcp_nodelay(true);
  // Read once here, so a change to keep_alive_seconds_ must come before Start.
  server_->set_keep_alive_timeout(keep_alive_seconds_);
  // Sanitizer builds on a loaded machine can take seconds per handshake; the
  // server's default 5-second read and write limits would drop such clients.
  server_->set_read_timeout(60, 0);
  server_->set_write_timeout(60, 0);
  // Binding on this thread makes port_ known before the server thread starts.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens; stop() only takes effect once it runs.
  while (!server_->is_running()) std::this_thread::yield();
  return true;
}

std::string LoopbackServer::Url(const std::string& path) const {
  return absl::StrCat(secure_ ? "https" : "http", "://127.0.0.1:", port_,
                      path);
}

void LoopbackServer::WaitForRelease() const {
  // Returns after 30 seconds even without a release, so a handler cannot hang forever.
  release_.WaitForNotificationWithTimeout(absl::Seconds(30));
}

void LoopbackServer::NoteConnection(const httplib::Request& request) {
  absl::MutexLock lock(&mu_);
  // The client's address and port identify a connection: requests sent over one kept-alive
  // connection note the same pair.
  connections_.emplace(request.remote_addr, request.remote_port);
}

size_t LoopbackServer::connection_count() const {
  absl::MutexLock lock(&mu_);
  return connections_.size();
}

void LoopbackServer::ResetConnections() {
  absl::MutexLock lock(&mu_);
  connections_.clear();
}

RawResponseServer::RawResponseServer(std::string response)
    : response_(std::move(response)) {
  listen_fd_ = ListenOnLoopback();
  // Without a listener no thread starts, and the destructor skips both.
  if (listen_fd_ < 0) return;
  port_ = PortOf(listen_fd_);
  thread_ = std::thread([this] {
    pollfd poll_fd{listen_fd_, POLLIN, 0};
    // The time limit ends the thread even if no client ever connects.
    if (::poll(&poll_fd, 1, 30000) != 1) return;
    int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) return;
    // Reads the request head, then answers and closes.
    std::string request;
    char buffer[4096];
    // The blank line may arrive split over two reads, so the whole text so far is searched. A
    // timeout or early end only leaves the loop; the response is still written.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd client_poll{client, POLLIN, 0};
      if (::poll(&client_poll, 1, 30000) != 1) break;
      ssize_t n = ::read(client, buffer, sizeof(buffer));
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    ssize_t ignored = ::write(client, response_.data(), response_.size());
    (void)ignored;
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
  });
}

RawResponseServer::~RawResponseServer() {
  // The shutdown wakes a thread waiting for a client. The descriptor is closed only after the
  // join, so its number cannot be reused while the thread still uses it.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string RawResponseServer::Url(const std::string& path) const {
  return absl::StrCat("http://127.0.0.1:", port_, path);
}

// Finds a port where nothing listens by opening a listener and closing it again; nothing reserves
// the port afterwards.
int UnusedPort() {
  int fd = ListenOnLoopback();
  if (fd < 0) return -1;
  const int port = PortOf(fd);
  ::close(fd);
  return port;
}

}  // namespace orvo::net::testing
