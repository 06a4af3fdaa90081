// The per-session pool of multi handles and the CURLSH of DNS answers and
// TLS sessions; libcurl itself is initialised once per process here.
#include "platform/wininet/connection_pool.h"

#include <algorithm>
#include <utility>

namespace kest::wininet {
namespace {

// curl_global_init is not safe to run twice at once: a function-local
// static makes every caller wait for the one call.
bool CurlInitialised() {
  static const bool initialised =
      curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

}  // namespace

void ConnectionPool::Discard(Channel channel) {
  if (channel.easy != nullptr) curl_easy_cleanup(channel.easy);
  if (channel.multi != nullptr) curl_multi_cleanup(channel.multi);
}

std::unique_ptr<ConnectionPool> ConnectionPool::Create() {
  if (!CurlInitialised()) return nullptr;
  std::unique_ptr<ConnectionPool> pool(new ConnectionPool);
  pool->share_ = curl_share_init();
  if (pool->share_ == nullptr) return nullptr;
  curl_share_setopt(pool->share_, CURLSHOPT_LOCKFUNC, &LockShared);
  curl_share_setopt(pool->share_, CURLSHOPT_UNLOCKFUNC, &UnlockShared);
  curl_share_setopt(pool->share_, CURLSHOPT_USERDATA, pool.get());
  curl_share_setopt(pool->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(pool->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return pool;
}

ConnectionPool::~ConnectionPool() {
  Close();
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void ConnectionPool::Close() {
  std::map<std::string, std::vector<Channel>> idle;
  {
    absl::MutexLock lock(&mu_);
    closed_ = true;
    idle.swap(idle_);
    idle_order_.clear();
  }
  for (auto& [key, channels] : idle) {
    for (const Channel& channel : channels) Discard(channel);
  }
}

bool ConnectionPool::Take(const std::string& server_key, Channel* channel) {
  {
    absl::MutexLock lock(&mu_);
    auto it = idle_.find(server_key);
    if (it != idle_.end()) {
      *channel = it->second.back();
      it->second.pop_back();
      if (it->second.empty()) idle_.erase(it);
      // The newest channel of this server: its last mention in the order.
      idle_order_.erase(std::find(idle_order_.rbegin(), idle_order_.rend(),
                                  server_key)
                            .base() -
                        1);
      return true;
    }
  }
  channel->multi = curl_multi_init();
  channel->easy = curl_easy_init();
  if (channel->multi == nullptr || channel->easy == nullptr) {
    Discard(*channel);
    *channel = Channel();
    return false;
  }
  return true;
}

void ConnectionPool::Give(const std::string& server_key, Channel channel,
                          size_t max_idle) {
  {
    absl::MutexLock lock(&mu_);
    if (closed_ || max_idle == 0) {
      // Closed below.
    } else if (std::vector<Channel>& channels = idle_[server_key];
               channels.size() < max_idle) {
      channels.push_back(channel);
      idle_order_.push_back(server_key);
      if (idle_order_.size() <= kMaxIdleChannels) return;
      // The oldest channel overall is the first of its server's.
      auto oldest = idle_.find(idle_order_.front());
      idle_order_.pop_front();
      channel = oldest->second.front();
      oldest->second.erase(oldest->second.begin());
      if (oldest->second.empty()) idle_.erase(oldest);
    }
  }
  Discard(channel);
}
// libcurl pairs every lock with an unlock on the same thread; the analysis
// cannot follow a lock taken in one callback and released in another.
void ConnectionPool::LockShared(CURL*, curl_lock_data data, curl_lock_access,
                                void* pool) {
  static_cast<ConnectionPool*>(pool)->share_locks_[data].Lock();
}

void ConnectionPool::UnlockShared(CURL*, curl_lock_data data, void* pool) {
  static_cast<ConnectionPool*>(pool)->share_locks_[data].Unlock();
}

}  // namespace kest::wininet
