// VantarelHTTPClient: the configuration core's way to the configuration
// service and to the tokens of the signed-in accounts.
#ifndef KEST_CONFIG_CORE_VANTAREL_HTTP_CLIENT_H_
#define KEST_CONFIG_CORE_VANTAREL_HTTP_CLIENT_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/core/http_types.h"

namespace experiments {
namespace vantarel {

// Account id to access token, in insertion order.
using AccountTokens = std::vector<std::pair<std::string, std::string>>;

class VantarelHTTPClient {
 public:
  using Completion = std::function<void(HTTPResponse)>;

  virtual ~VantarelHTTPClient() = default;

  // Sends `request` as an HTTP POST. Calls `completion` exactly once, on any
  // thread, also when the request fails before an answer arrives (a status
  // code other than 200). Only a Post after the client was shut down is
  // dropped without a completion. The core blocks every later sync until
  // the completion has run.
  virtual void Post(HTTPRequest request, Completion completion) = 0;

  // Refreshes the tokens of the registered accounts and returns their ids;
  // the client then adds the authorization header itself. The position of
  // an id is the index by which request and response refer to the account,
  // so tokens are sent in the same order.
  virtual std::vector<std::string> RefreshAccessTokens() = 0;

  // Account ids with their tokens. When not empty the core adds the
  // authorization header itself and takes the account ids from it.
  virtual AccountTokens GetAccountTokens() = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_VANTAREL_HTTP_CLIENT_H_
