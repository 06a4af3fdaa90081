// The loopback HTTPS server of the service stand-ins.
#include "tools/services/https_listener.h"

#include "absl/strings/str_cat.h"

namespace kest::services {

HttpsListener::HttpsListener(const DevCertificates& certificates)
    : server_(certificates.cert_path.c_str(), certificates.key_path.c_str()) {}

HttpsListener::~HttpsListener() { Stop(); }

absl::Status HttpsListener::Start(int port) {
  if (!server_.is_valid()) {
    return absl::FailedPreconditionError(
        "the server certificate or key cannot be loaded");
  }
  server_.set_tcp_nodelay(true);
  // Sanitizer builds on a loaded machine can take seconds per handshake.
  server_.set_read_timeout(60, 0);
  server_.set_write_timeout(60, 0);
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) {
    return absl::UnavailableError(
        absl::StrCat("cannot listen on 127.0.0.1:", port));
  }
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    serving_ended_ = true;
  });
  // The socket already listens; stop() only takes effect once serving runs.
  while (!server_.is_running() && !serving_ended_) std::this_thread::yield();
  return absl::OkStatus();
}

void HttpsListener::Stop() {
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

}  // namespace kest::services
