// One blocking HTTP exchange over libcurl: the request goes out and the whole
// final response comes back, or a WinINet error number says why not.
#ifndef KEST_PLATFORM_WININET_TRANSFER_H_
#define KEST_PLATFORM_WININET_TRANSFER_H_

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/types.h"
#include "platform/wininet/connection_pool.h"
#include "platform/wininet/header_block.h"

namespace kest::wininet {

// Milliseconds; 0 means no limit of ours.
struct Timeouts {
  DWORD connect_ms = 60'000;
  DWORD send_ms = 30'000;
  DWORD receive_ms = 30'000;
};

struct TransferRequest {
  std::string url;
  std::string verb;
  bool secure = false;
  bool has_body = false;
  std::string body;
  std::vector<HeaderLine> headers;
  std::string user_agent;  // none when empty
  bool use_environment_proxy = true;
  bool decode_content = false;
  Timeouts timeouts;
  std::string server_key;  // the pool's key for the connection
  size_t max_idle_connections = 2;
};

struct TransferResult {
  DWORD error = 0;  // 0: the final response below is complete
  DWORD status = 0;
  std::vector<std::string> header_lines;  // status line first, no CRLF
  std::string body;
};

// Lets another thread stop a running transfer at once: the flag is tested
// between libcurl's steps, and the wake-up ends libcurl's wait for I/O.
class CancelToken {
 public:
  void Cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Registers the multi handle of the running transfer; false when the
  // token was cancelled already.
  bool Attach(CURLM* multi);
  void Detach();

 private:
  std::atomic<bool> cancelled_{false};
  absl::Mutex mu_;
  CURLM* multi_ ABSL_GUARDED_BY(mu_) = nullptr;
};

// Runs `request` on a connection of `pool` and returns it there afterwards.
TransferResult RunTransfer(ConnectionPool& pool, const TransferRequest& request,
                           CancelToken& cancel);

}  // namespace kest::wininet

#endif  // KEST_PLATFORM_WININET_TRANSFER_H_
