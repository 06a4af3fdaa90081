// The event-logging client's asynchronous POST interface.
#ifndef KEST_NET_HTTP_HTTP_CLIENT_H_
#define KEST_NET_HTTP_HTTP_CLIENT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace wireless_halvern_kest_kestlog {

class HttpClient {
 public:
  struct HttpResponse {
    int32_t status_code = 0;
    std::string body;
    // By byte-wise name comparison; values exactly as received.
    std::map<std::string, std::string> headers;
    // Header lines without a ':' (other than the status line), in order.
    std::vector<std::string> unparsed_headers;
  };

  using Completion = std::function<void(absl::StatusOr<HttpResponse>)>;
  using CancelFunction = std::function<void()>;

  virtual ~HttpClient() = default;

  // Posts `body` to `url` and returns at once a function that cancels the
  // request. The completion runs exactly once, later, on a network thread
  // (or on the calling thread when the request is refused at once).
  virtual CancelFunction SendPostHttpRequestAsync(
      std::string url, std::string body,
      std::map<std::string, std::string> headers, Completion completion) = 0;
};

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_NET_HTTP_HTTP_CLIENT_H_
