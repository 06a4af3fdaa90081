// NetworkEvent: what the HTTP component reports to the host about every
// completed configuration request.
#ifndef KEST_CONFIG_CLIENT_HTTP_NETWORK_EVENT_H_
#define KEST_CONFIG_CLIENT_HTTP_NETWORK_EVENT_H_

#include <cstdint>

namespace portablevantarel {

struct NetworkEvent {
  // The HTTP status, or 1 (cancelled) or 2 (failed) when no response came.
  int32_t code = 0;
  // The WinINet or Win32 error number of a failure; 0 for a response.
  int32_t platform_error = 0;
  // Whether the request carried an Authorization header.
  bool authorization_sent = false;
  // From handing the request to the network manager to its completion.
  int64_t elapsed_ms = 0;
};

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_HTTP_NETWORK_EVENT_H_
