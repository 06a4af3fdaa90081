// An HTTPS server on the loopback address, serving on its own thread from
// Start until Stop or destruction.
#ifndef KEST_TOOLS_SERVICES_HTTPS_LISTENER_H_
#define KEST_TOOLS_SERVICES_HTTPS_LISTENER_H_

#include <httplib.h>

#include <atomic>
#include <thread>

#include "absl/status/status.h"
#include "tools/services/dev_certificates.h"

namespace kest::services {

class HttpsListener {
 public:
  explicit HttpsListener(const DevCertificates& certificates);
  ~HttpsListener();

  HttpsListener(const HttpsListener&) = delete;
  HttpsListener& operator=(const HttpsListener&) = delete;

  // Handlers are registered here before Start.
  httplib::Server& server() { return server_; }

  // Listens on 127.0.0.1 at `port`, or at a free port when it is 0.
  absl::Status Start(int port);
  // The port listened on; valid after a successful Start.
  int port() const { return port_; }
  // Stops serving and waits for the serving thread. Idempotent.
  void Stop();

 private:
  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> serving_ended_{false};
};

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_HTTPS_LISTENER_H_
