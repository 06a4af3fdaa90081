// What one session shares among its requests: libcurl's DNS answers and TLS
// sessions, and the idle keep-alive connections, kept per server.
#ifndef KEST_PLATFORM_WININET_CONNECTION_POOL_H_
#define KEST_PLATFORM_WININET_CONNECTION_POOL_H_

#include <curl/curl.h>

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace kest::wininet {

// A connection here is a libcurl multi handle, whose connection cache holds
// the live connection of the transfers run on it one at a time, with the
// easy handle those transfers reuse. libcurl cannot share one connection
// cache between threads, so concurrent requests each take their own
// channel; TLS sessions and DNS answers are shared through a lock-protected
// CURLSH.
struct Channel {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

class ConnectionPool {
 public:
  // Null when libcurl could not be initialised.
  static std::unique_ptr<ConnectionPool> Create();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  // Closes every idle connection. No transfer may still run on the pool.
  ~ConnectionPool();

  CURLSH* share() const { return share_; }

  // A channel last used for `server_key` (so possibly holding a live
  // connection to it), else a new one; false when libcurl is out of memory.
  bool Take(const std::string& server_key, Channel* channel);

  // Keeps `channel` (no transfer on it) for the next request to
  // `server_key`, or closes it when `max_idle` are kept for that server
  // already or the pool is closed. Past kMaxIdleChannels kept in all, the
  // channel kept longest is closed: a session that reaches many servers
  // keeps no socket open for each of them.
  void Give(const std::string& server_key, Channel channel, size_t max_idle);

  // Closes `channel` and its connection: its last transfer was cut short, so
  // the connection may still carry the rest of an answer.
  static void Discard(Channel channel);

  static constexpr size_t kMaxIdleChannels = 32;

  // Closes the idle connections now and every one given back later: the
  // session's handle is closed, so nothing is kept alive for it.
  void Close();

 private:
  ConnectionPool() = default;
  static void LockShared(CURL* easy, curl_lock_data data,
                         curl_lock_access access,
                         void* pool) ABSL_NO_THREAD_SAFETY_ANALYSIS;
  static void UnlockShared(CURL* easy, curl_lock_data data,
                           void* pool) ABSL_NO_THREAD_SAFETY_ANALYSIS;

  CURLSH* share_ = nullptr;
  // One lock per kind of shared data, as libcurl asks.
  absl::Mutex share_locks_[CURL_LOCK_DATA_LAST];

  absl::Mutex mu_;
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
  // Per server, oldest first; no empty entries.
  std::map<std::string, std::vector<Channel>> idle_ ABSL_GUARDED_BY(mu_);
  // The server of every kept channel, in the order they were given.
  std::deque<std::string> idle_order_ ABSL_GUARDED_BY(mu_);
};

}  // namespace kest::wininet

#endif  // KEST_PLATFORM_WININET_CONNECTION_POOL_H_
