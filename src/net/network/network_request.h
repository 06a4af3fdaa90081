// What a client asks of the network stack (NetworkRequest) and what the
// platform layer reports back for it (RequestResult).
#ifndef KEST_NET_NETWORK_NETWORK_REQUEST_H_
#define KEST_NET_NETWORK_NETWORK_REQUEST_H_

#include <cstdint>
#include <map>
#include <string>

namespace orvo::net {

// Request methods; every other value is sent as GET.
inline constexpr int32_t kMethodPost = 3;
inline constexpr int32_t kMethodPut = 4;
inline constexpr int32_t kMethodDelete = 5;

struct NetworkRequest {
  int32_t method = 0;
  // Ordered by byte-wise, case-sensitive comparison of the names.
  std::map<std::string, std::string> headers;
  // Sent only for POST, PUT and DELETE.
  std::string body;
  // Carried for callers that set them; no manager reads them.
  bool follow_redirects = false;
  int32_t priority = -1;
};

// Values of RequestResult::type.
inline constexpr int32_t kResultNoResponse = 0;
inline constexpr int32_t kResultResponse = 1;
// Values of RequestResult::code when type is kResultNoResponse.
inline constexpr int32_t kResultCancelled = 1;
inline constexpr int32_t kResultFailed = 2;

// {1, HTTP status, "", 0}: a response (or {1, 400} for a refused request);
// {0, 1, "", 0}: cancelled; {0, 2, description, error}: failed.
struct RequestResult {
  int32_t type = kResultResponse;
  int32_t code = 200;
  std::string description;
  int32_t platform_error = 0;
};

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_NETWORK_REQUEST_H_
