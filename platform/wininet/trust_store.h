// The certificates every TLS connection trusts: the system store plus the
// optional test CA, parsed once and shared by all connections.
#ifndef KEST_PLATFORM_WININET_TRUST_STORE_H_
#define KEST_PLATFORM_WININET_TRUST_STORE_H_

#include <curl/curl.h>

namespace kest::wininet {

// libcurl's CURLOPT_SSL_CTX_FUNCTION: gives the new connection's SSL_CTX
// the shared store, building it first when none is built for the current
// test CA. Fails with CURLE_SSL_CACERT_BADFILE when a file cannot be read.
CURLcode InstallTrustStore(CURL* easy, void* ssl_ctx, void* unused);

}  // namespace kest::wininet

#endif  // KEST_PLATFORM_WININET_TRUST_STORE_H_
