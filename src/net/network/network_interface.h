// The asynchronous HTTP interface that clients of the network stack hold:
// hand over a URL and a request, get an id at once, and later exactly one
// completion.
#ifndef KEST_NET_NETWORK_NETWORK_INTERFACE_H_
#define KEST_NET_NETWORK_NETWORK_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "net/network/network_request.h"
#include "net/network/response_info.h"
#include "platform/url/url.h"

namespace orvo::net {

// Called exactly once per request with the body (moved in) and the outcome.
using CompletionCallback =
    std::function<void(std::string body, const ResponseInfo& info)>;
// The two extra callables of SendWithCallbacks: stored with the request and
// released with it; no manager calls them.
using DataCallback = std::function<void(absl::string_view data)>;
using ProgressCallback = std::function<void(int64_t done, int64_t total)>;

class NetworkInterface {
 public:
  virtual ~NetworkInterface() = default;

  // Starts a request for a copy of `url` and returns its id (never 0), or 0
  // when the request was refused at once; the completion, if not empty, has
  // then already run on the calling thread. Any thread.
  virtual int32_t Send(const std::unique_ptr<kest::url::Url>& url,
                       const NetworkRequest& request,
                       CompletionCallback completion) = 0;

  // As Send, handing the request to the platform's callback form.
  virtual int32_t SendWithCallbacks(const std::unique_ptr<kest::url::Url>& url,
                                    const NetworkRequest& request,
                                    DataCallback on_data,
                                    ProgressCallback on_progress,
                                    CompletionCallback completion) = 0;

  // True when this call completed the request as cancelled, or for id 0.
  virtual bool CancelRequest(int32_t id) = 0;

  // Refuses every later request and returns once every request of this
  // manager has completed and been destroyed. Never from a completion.
  virtual void CancelAllRequests() = 0;
};

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_NETWORK_INTERFACE_H_
