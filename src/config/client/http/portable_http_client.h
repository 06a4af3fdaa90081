// PortableHTTPClient: the configuration core's HTTP client extended by what
// the client object needs: the accounts' token providers and shutdown.
#ifndef KEST_CONFIG_CLIENT_HTTP_PORTABLE_HTTP_CLIENT_H_
#define KEST_CONFIG_CLIENT_HTTP_PORTABLE_HTTP_CLIENT_H_

#include <functional>
#include <string>

#include "absl/status/statusor.h"
#include "config/client/http/map_view.h"
#include "config/core/vantarel_http_client.h"

namespace portablevantarel {

// Asked for an account's access token: calls its completion exactly once,
// before returning or later, from any thread. It must not call back into
// the HTTP client.
using AccessTokenCompletion = std::function<void(absl::StatusOr<std::string>)>;
using AccessTokenProvider = std::function<void(AccessTokenCompletion)>;

class PortableHTTPClient : public experiments::vantarel::VantarelHTTPClient {
 public:
  // Always empty: this client adds the Authorization header itself, so the
  // core asks RefreshAccessTokens for the account ids instead.
  experiments::vantarel::AccountTokens GetAccountTokens() override {
    return {};
  }

  // Replaces every token provider by the viewed ones (account id to
  // provider). The tokens in use stay until the next RefreshAccessTokens.
  virtual void UpdateAccountTokenProviders(
      MapView<AccessTokenProvider> providers) = 0;

  // UpdateAccountTokenProviders with, per viewed account, a provider that
  // answers at once with a copy of the account's token.
  virtual void OnUpdatedAccountTokens(MapView<std::string> tokens);

  // Cancels every request in flight, waits for their completions and drops
  // the network manager; later posts are ignored. Not from a completion.
  virtual void Shutdown() = 0;
};

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_HTTP_PORTABLE_HTTP_CLIENT_H_
