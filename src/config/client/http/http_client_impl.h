// HTTPClientImpl: posts the configuration core's requests through a network
// manager of its own, with the accounts' bearer tokens, and reports each
// completed request to the host.
#ifndef KEST_CONFIG_CLIENT_HTTP_HTTP_CLIENT_IMPL_H_
#define KEST_CONFIG_CLIENT_HTTP_HTTP_CLIENT_IMPL_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "base/time/steady_clock.h"
#include "config/client/http/map_view.h"
#include "config/client/http/network_event.h"
#include "config/client/http/portable_http_client.h"
#include "config/core/http_types.h"
#include "config/core/logger.h"
#include "config/core/vantarel_http_client.h"
#include "net/network/network_interface.h"
#include "net/network/response_info.h"

namespace portablevantarel {
namespace components {

// Post, the token operations and Shutdown may be called from any thread;
// completions run on the manager's worker threads (or on the posting thread
// for a request the manager refuses at once).
class HTTPClientImpl : public PortableHTTPClient {
 public:
  using NetworkEventCallable = std::function<void(NetworkEvent)>;

  // Runs a WinINet network manager of its own. `logger` is not owned and
  // must outlive this object.
  HTTPClientImpl(experiments::vantarel::Logger* logger,
                 NetworkEventCallable on_network_event);
  // Sends through `network` and measures with `clock` (not owned): tests
  // pass a fake manager and a simulated clock.
  HTTPClientImpl(experiments::vantarel::Logger* logger,
                 NetworkEventCallable on_network_event,
                 std::shared_ptr<orvo::net::NetworkInterface> network,
                 tarno::util::SteadyClock* clock);
  // Shuts down first when that has not happened yet. Not from a completion.
  ~HTTPClientImpl() override;

  HTTPClientImpl(const HTTPClientImpl&) = delete;
  HTTPClientImpl& operator=(const HTTPClientImpl&) = delete;

  // Sends `request` as a POST with the known tokens' Authorization header;
  // `completion` gets exactly one response. After Shutdown it only logs a
  // WARNING and never calls `completion`.
  void Post(experiments::vantarel::HTTPRequest request,
            Completion completion) override ABSL_LOCKS_EXCLUDED(mu_,
                                                                network_mu_);
  // Asks every provider for a fresh token and blocks until each has
  // answered. The accounts that got one, in the order their tokens arrived;
  // they alone make up the Authorization header from now on.
  std::vector<std::string> RefreshAccessTokens() override
      ABSL_LOCKS_EXCLUDED(mu_);
  void UpdateAccountTokenProviders(
      MapView<AccessTokenProvider> providers) override ABSL_LOCKS_EXCLUDED(mu_);
  void Shutdown() override ABSL_LOCKS_EXCLUDED(network_mu_);

 private:
  // The caller's response from what the manager reported; reports the
  // network event and logs what deserves it.
  experiments::vantarel::HTTPResponse ConvertResponse(
      std::string body, const orvo::net::ResponseInfo& info,
      bool authorization_sent, tarno::util::SteadyTimePoint start)
      ABSL_LOCKS_EXCLUDED(mu_);
  // `text` with every known token masked: a provider's status or a server's
  // header line may echo one.
  std::string RedactTokens(std::string text,
                           const experiments::vantarel::AccountTokens& extra)
      ABSL_LOCKS_EXCLUDED(mu_);
  void Log(int severity, const std::string& message, int line);

  experiments::vantarel::Logger* const logger_;
  const NetworkEventCallable on_network_event_;
  // Read by Post and cleared by Shutdown under network_mu_, which is never
  // held while the manager is called.
  absl::Mutex network_mu_;
  std::shared_ptr<orvo::net::NetworkInterface> network_
      ABSL_GUARDED_BY(network_mu_);
  absl::Mutex mu_;
  absl::flat_hash_map<std::string, AccessTokenProvider> token_providers_
      ABSL_GUARDED_BY(mu_);
  // In the order the tokens arrived, which the header keeps.
  experiments::vantarel::AccountTokens account_tokens_ ABSL_GUARDED_BY(mu_);
  tarno::util::SteadyClock* const clock_;
};

}  // namespace components
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_HTTP_HTTP_CLIENT_IMPL_H_
