// Finding or opening the shared connection for a request's server.
#include "net/network/connection_cache.h"

#include "absl/strings/str_cat.h"
#include "net/network/wininet_error.h"
#include "platform/win32/errhandlingapi.h"

namespace orvo::net {

// Keeps at most one filed connection per scheme, host and port. GetConnection looks the key up
// under mu_, returns the filed connection if its weak reference still locks, and otherwise
// connects, wraps the handle and files a new weak reference. The strong reference goes to the
// caller, so the map alone keeps no connection open.
std::string ConnectionCache::ConnectionKey(const kest::url::Url& url) {
  return absl::StrCat(url.scheme(), "://", url.host(), ":",
                      url.EffectiveIntPort());
}

orvo::base::ReferentPtr<WininetConnection> ConnectionCache::GetConnection(
    const kest::url::Url& url, RequestResult* result) {
  *result = RequestResult();  // {1, 200}
  const std::string key = ConnectionKey(url);
  absl::MutexLock lock(&mu_);
  auto it = connections_.find(key);
  if (it != connections_.end()) {
    orvo::base::ReferentPtr<WininetConnection> live =
        orvo::base::LockWeakReference(it->second);
    if (live != nullptr) return live;
  }
  const int port = url.EffectiveIntPort();
  HINTERNET handle = functions_.InternetConnectA(
      session_, url.host().c_str(), static_cast<INTERNET_PORT>(port),
      /*user_name=*/nullptr, /*password=*/nullptr, INTERNET_SERVICE_HTTP,
      /*flags=*/0, /*context=*/0);
  // Nothing is filed on failure, so the next request for this key connects afresh.
  if (handle == nullptr) {
    *result = WininetErrorToResponseInfo(GetLastError());
    return nullptr;
  }
  DWORD max_connections = 20;
  functions_.InternetSetOptionA(handle, INTERNET_OPTION_MAX_CONNS_PER_SERVER,
                                &max_connections, sizeof(max_connections));
  const bool secure = url.scheme() == "https" || port == 443;
  orvo::base::ReferentPtr<WininetConnection> connection(
      new WininetConnection(functions_, handle, secure));
  // Replaces a dead entry left under the same key.
  connections_[key] = orvo::base::MakeWeakReference(connection);
  return connection;
}

}  // namespace orvo::net
