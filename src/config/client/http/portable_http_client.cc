// Fixed-token providers made from the tokens the host hands over.
#include "config/client/http/portable_http_client.h"

#include <utility>
#include <vector>

namespace portablevantarel {

void PortableHTTPClient::OnUpdatedAccountTokens(MapView<std::string> tokens) {
  std::vector<std::pair<std::string, AccessTokenProvider>> providers;
  providers.reserve(tokens.size());
  for (const auto& [account, token] : tokens) {
    providers.emplace_back(
        std::string(account),
        [token = token](AccessTokenCompletion completion) {
          completion(token);
        });
  }
  UpdateAccountTokenProviders(providers);
}

}  // namespace portablevantarel
