// Loopback HTTP and HTTPS servers and test certificates for the network
// stack's tests and benchmarks.
#ifndef KEST_NET_NETWORK_TESTING_TEST_SERVERS_H_
#define KEST_NET_NETWORK_TESTING_TEST_SERVERS_H_

#include <httplib.h>

#include <memory>
#include <set>
#include <string>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "tests/support/test_certificates.h"

namespace orvo::net::testing {

using TestCertificates = kest::testing::TestCertificates;

// An httplib server on 127.0.0.1 and a free port, serving on its own thread
// until destroyed. Handlers are registered on server() before Start().
class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer();
  // HTTPS with the given certificate chain and key.
  LoopbackServer(const std::string& cert_path, const std::string& key_path);
  ~LoopbackServer();

  httplib::Server& server() { return *server_; }
  // How long an idle kept-alive connection stays open; before Start.
  void set_keep_alive_seconds(int seconds) { keep_alive_seconds_ = seconds; }
  bool Start();
  int port() const { return port_; }
  std::string Url(const std::string& path) const;

  // Releases every handler blocked in WaitForRelease.
  void Release() { release_.Notify(); }
  // For stalling handlers: waits until Release or destruction (at most 30s).
  void WaitForRelease() const;

  // Distinct client connections seen by handlers that called Note.
  void NoteConnection(const httplib::Request& request)
      ABSL_LOCKS_EXCLUDED(mu_);
  size_t connection_count() const ABSL_LOCKS_EXCLUDED(mu_);
  void ResetConnections() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  std::unique_ptr<httplib::Server> server_;
  bool secure_;
  int port_ = -1;
  int keep_alive_seconds_ = 1;
  std::thread thread_;
  absl::Notification release_;
  mutable absl::Mutex mu_;
  std::set<std::pair<std::string, int>> connections_ ABSL_GUARDED_BY(mu_);
};

// A server that answers one connection with fixed bytes and closes it.
class RawResponseServer {
 public:
  explicit RawResponseServer(std::string response);
  ~RawResponseServer();
  int port() const { return port_; }
  std::string Url(const std::string& path) const;

 private:
  const std::string response_;
  int listen_fd_ = -1;
  int port_ = -1;
  std::thread thread_;
};

// A loopback port on which nothing listens.
int UnusedPort();

}  // namespace orvo::net::testing

#endif  // KEST_NET_NETWORK_TESTING_TEST_SERVERS_H_
