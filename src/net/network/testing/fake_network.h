// A NetworkInterface for tests of code that sends through the network
// manager: it keeps what it is sent and holds every completion until the
// test answers it from its own thread.
#ifndef KEST_NET_NETWORK_TESTING_FAKE_NETWORK_H_
#define KEST_NET_NETWORK_TESTING_FAKE_NETWORK_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "net/network/network_interface.h"
#include "net/network/network_request.h"
#include "net/network/response_info.h"

namespace orvo::net::testing {

// Once CancelAllRequests ran, or while refusing, requests complete at once
// on the sending thread (cancelled {0, 1}, refused {1, 400}).
class FakeNetwork : public NetworkInterface {
 public:
  struct Sent {
    std::string url;
    NetworkRequest request;
  };

  // A result without header lines.
  static ResponseInfo Info(int32_t type, int32_t code);

  int32_t Send(const std::unique_ptr<kest::url::Url>& url,
               const NetworkRequest& request,
               CompletionCallback completion) override ABSL_LOCKS_EXCLUDED(mu_);
  int32_t SendWithCallbacks(const std::unique_ptr<kest::url::Url>& url,
                            const NetworkRequest& request, DataCallback,
                            ProgressCallback,
                            CompletionCallback completion) override;
  bool CancelRequest(int32_t) override { return false; }
  void CancelAllRequests() override ABSL_LOCKS_EXCLUDED(mu_);

  // Completes the oldest pending request on the calling thread; false when
  // none is pending.
  bool CompleteNext(std::string body, const ResponseInfo& info)
      ABSL_LOCKS_EXCLUDED(mu_);
  // Waits until `n` requests were sent and one is pending, then answers the
  // oldest pending one with {1, code}; returns the n-th request sent.
  Sent AnswerNext(int n, std::string body, int32_t code)
      ABSL_LOCKS_EXCLUDED(mu_);

  void Refuse(bool refuse) ABSL_LOCKS_EXCLUDED(mu_);
  std::vector<Sent> sent() ABSL_LOCKS_EXCLUDED(mu_);
  size_t pending() ABSL_LOCKS_EXCLUDED(mu_);
  int cancel_all_calls() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  absl::Mutex mu_;
  absl::CondVar sent_cv_;
  std::vector<Sent> sent_ ABSL_GUARDED_BY(mu_);
  std::deque<CompletionCallback> pending_ ABSL_GUARDED_BY(mu_);
  bool shutting_down_ ABSL_GUARDED_BY(mu_) = false;
  bool refuse_ ABSL_GUARDED_BY(mu_) = false;
  int32_t last_id_ ABSL_GUARDED_BY(mu_) = 0;
  int cancel_all_calls_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace orvo::net::testing

#endif  // KEST_NET_NETWORK_TESTING_FAKE_NETWORK_H_
