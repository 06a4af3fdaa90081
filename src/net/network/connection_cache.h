// The connections of one manager by scheme, host and port, held weakly so
// that a connection lives only while some running request uses it.
#ifndef KEST_NET_NETWORK_CONNECTION_CACHE_H_
#define KEST_NET_NETWORK_CONNECTION_CACHE_H_

#include <map>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "net/base/shareable.h"
#include "net/base/weak_referent.h"
#include "net/network/network_request.h"
#include "net/network/wininet_connection.h"
#include "platform/url/url.h"
#include "platform/wininet/wininet_functions.h"

namespace orvo::net {

class ConnectionCache {
 public:
  // `session` stays owned by the caller and must outlive the cache's use.
  ConnectionCache(const kest::wininet::WininetFunctions& functions,
                  HINTERNET session)
      : functions_(functions), session_(session) {}

  // The live connection for the URL's scheme, host and port, or a new one;
  // {1, 200} on success, else the failure of InternetConnectA and null.
  orvo::base::ReferentPtr<WininetConnection> GetConnection(
      const kest::url::Url& url, RequestResult* result)
      ABSL_LOCKS_EXCLUDED(mu_);

  // "scheme://host:port".
  static std::string ConnectionKey(const kest::url::Url& url);

 private:
  const kest::wininet::WininetFunctions& functions_;
  const HINTERNET session_;
  // Held for the whole lookup or connect: connects are serialised.
  absl::Mutex mu_;
  std::map<std::string, orvo::base::WeakReferentPtr<WininetConnection>>
      connections_ ABSL_GUARDED_BY(mu_);
};

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_CONNECTION_CACHE_H_
