// The outcome a failed WinINet or Win32 call gives a request.
#ifndef KEST_NET_NETWORK_WININET_ERROR_H_
#define KEST_NET_NETWORK_WININET_ERROR_H_

#include <cstdint>

#include "net/network/network_request.h"

namespace orvo::net {

// 0 → {1, 200}; 12017 (cancelled) → {0, 1}; every other error → {0, 2,
// "<status prefix>: <error>", error}.
RequestResult WininetErrorToResponseInfo(uint32_t error);

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_WININET_ERROR_H_
