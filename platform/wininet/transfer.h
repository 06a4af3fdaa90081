// One HTTP exchange over libcurl, driven by its caller's threads: the request
// goes out and the final response's head comes back, then the body is pulled
// as the caller reads it, with a bounded amount buffered ahead.
#ifndef KEST_PLATFORM_WININET_TRANSFER_H_
#define KEST_PLATFORM_WININET_TRANSFER_H_

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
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

// The final response's status and head.
struct ResponseHead {
  DWORD status = 0;
  std::vector<std::string> header_lines;  // status line first, no CRLF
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
  // Forgets `multi` if it is the one registered.
  void Detach(CURLM* multi);

 private:
  std::atomic<bool> cancelled_{false};
  absl::Mutex mu_;
  CURLM* multi_ ABSL_GUARDED_BY(mu_) = nullptr;
};

// What libcurl's callbacks gather, on whichever thread drives the transfer.
struct TransferState {
  ResponseHead head;
  bool in_head = false;          // between a status line and its blank line
  bool head_final = false;       // `head` is the final response's, complete
  bool redirecting = false;      // the head in progress names a Location
  bool request_started = false;  // connected (and TLS done): pauses count
  bool paused = false;           // the body waits in libcurl for room here
  absl::Time last_activity;
  curl_off_t uploaded = 0;
  std::string body;  // received, not yet read from `body_offset` on
  size_t body_offset = 0;

  size_t buffered() const { return body.size() - body_offset; }
};

// One exchange on a channel of `pool`. Start and Read may be called from
// different threads, one call at a time per transfer (a lock makes it so).
// The channel goes back to the pool once the body is fully in; a transfer
// ended before that closes its connection instead.
class Transfer {
 public:
  // The most body kept unread: past it libcurl stops receiving until the
  // reader catches up.
  static constexpr size_t kMaxBufferedBody = 256 * 1024;

  Transfer(ConnectionPool& pool, TransferRequest request, CancelToken& cancel);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Sends the request and waits for the final response's head: 0 and
  // `*head`, or the WinINet error that ended the exchange.
  DWORD Start(ResponseHead* head);

  // Copies up to `size` bytes of body to `buffer`, waiting for some when
  // none is buffered; `*read` is 0 at the body's end. 0, or the WinINet
  // error that broke the body (once what arrived before it has been read).
  DWORD Read(char* buffer, size_t size, size_t* read);

 private:
  enum class Phase { kIdle, kRunning, kFinished };
  using Goal = bool (*)(const TransferState&);

  DWORD Drive(Goal goal) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  DWORD WaitForIo() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  DWORD Finish() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Release(bool keep_connection) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Resume() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  DWORD Fail(DWORD error) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  ConnectionPool& pool_;
  const TransferRequest request_;
  CancelToken& cancel_;

  absl::Mutex mu_;
  Phase phase_ ABSL_GUARDED_BY(mu_) = Phase::kIdle;
  Channel channel_ ABSL_GUARDED_BY(mu_);
  curl_slist* headers_ ABSL_GUARDED_BY(mu_) = nullptr;
  TransferState state_ ABSL_GUARDED_BY(mu_);
  DWORD end_error_ ABSL_GUARDED_BY(mu_) = 0;  // when kFinished
};

}  // namespace kest::wininet

#endif  // KEST_PLATFORM_WININET_TRANSFER_H_
