// The platform-independent half of a network manager: request ids, the table
// of requests in flight, completion exactly once, cancellation and the
// shutting-down state. A platform subclass supplies the transfer.
#ifndef KEST_NET_NETWORK_ABSTRACT_NETWORK_MANAGER_H_
#define KEST_NET_NETWORK_ABSTRACT_NETWORK_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "net/base/setting.h"
#include "net/base/shareable.h"
#include "net/base/weak_referent.h"
#include "net/network/active_request.h"
#include "net/network/network_interface.h"
#include "net/network/network_request.h"
#include "net/network/request_tracker.h"

namespace orvo::net {

class AbstractNetworkManager : public NetworkInterface,
                               public orvo::base::WeakReferent {
 public:
  AbstractNetworkManager();
  ~AbstractNetworkManager() override;

  int32_t Send(const std::unique_ptr<kest::url::Url>& url,
               const NetworkRequest& request,
               CompletionCallback completion) override;
  int32_t SendWithCallbacks(const std::unique_ptr<kest::url::Url>& url,
                            const NetworkRequest& request, DataCallback on_data,
                            ProgressCallback on_progress,
                            CompletionCallback completion) override;
  bool CancelRequest(int32_t id) override;
  void CancelAllRequests() override;

  // A body longer than this fails its request: a broken or hostile server
  // cannot make the host hold gigabytes. Far above any real answer.
  static constexpr int64_t kDefaultMaxResponseBodyBytes = 16 * 1024 * 1024;

  // Sets the process-wide id counter so that the next id drawn is
  // `last_id + 1` (0 skipped). Tests only.
  static void SetRequestIdCounterForTesting(uint32_t last_id);

 protected:
  // Platform hooks, called with no lock held.
  // Stops the transfer of a request that was just completed as cancelled.
  virtual void CancelPlatformRequest(
      const orvo::base::ReferentPtr<ActiveRequest>& request) = 0;
  // Starts the transfer; false refuses it ({1, 400}).
  virtual bool StartPlatformRequest(
      const orvo::base::ReferentPtr<ActiveRequest>& request,
      const NetworkRequest& network_request) = 0;
  virtual bool StartPlatformRequestWithCallbacks(
      const orvo::base::ReferentPtr<ActiveRequest>& request,
      const NetworkRequest& network_request);
  // Stops every transfer; called by CancelAllRequests after cancelling.
  virtual void CancelAllPlatformRequests();

  // The headers to send for `request`.
  static std::map<std::string, std::string> GetHeaders(
      const NetworkRequest& request);

  // The current value of the body limit setting.
  int64_t max_response_body_bytes() const {
    return max_response_body_bytes_.GetValue();
  }

 private:
  int32_t SendInternal(const std::unique_ptr<kest::url::Url>& url,
                       const NetworkRequest& request, DataCallback on_data,
                       ProgressCallback on_progress,
                       CompletionCallback completion, bool with_callbacks);

  const std::shared_ptr<RequestTracker> tracker_;
  orvo::base::Setting<bool> log_requests_;
  orvo::base::Setting<double> simulate_failures_;
  orvo::base::Setting<int64_t> max_response_body_bytes_;
};

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_ABSTRACT_NETWORK_MANAGER_H_
