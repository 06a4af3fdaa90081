// FakeHTTPClient: a VantarelHTTPClient for tests that keeps every posted
// request until the test completes it, from any thread.
#ifndef KEST_CONFIG_CORE_TESTING_FAKE_HTTP_CLIENT_H_
#define KEST_CONFIG_CORE_TESTING_FAKE_HTTP_CLIENT_H_

#include <deque>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "config/core/vantarel_http_client.h"

namespace experiments {
namespace vantarel {
namespace testing {

// Thread-safe. A completion runs on the thread that calls Complete*, outside
// the client's lock, as a network worker thread would run it.
class FakeHTTPClient : public VantarelHTTPClient {
 public:
  void Post(HTTPRequest request, Completion completion) override;
  std::vector<std::string> RefreshAccessTokens() override;
  AccountTokens GetAccountTokens() override;

  // What RefreshAccessTokens and GetAccountTokens return (both empty at
  // first).
  void SetAccountIds(std::vector<std::string> ids);
  void SetAccountTokens(AccountTokens tokens);
  int refresh_calls();

  // Every request posted so far, completed or not, in order.
  std::vector<HTTPRequest> requests();
  int pending();
  // Blocks until at least `n` requests have been posted in all.
  void AwaitPosts(int n);

  // Completes the oldest pending request with `response`. False when none
  // is pending.
  bool CompleteNext(HTTPResponse response);
  bool CompleteNext(int status_code, std::string body = "",
                    HTTPHeaders headers = {});

  // Later Posts are dropped without a completion, as after a shutdown.
  void Shutdown();

 private:

  absl::Mutex mu_;
  std::vector<HTTPRequest> requests_ ABSL_GUARDED_BY(mu_);
  std::deque<Completion> pending_ ABSL_GUARDED_BY(mu_);
  std::vector<std::string> account_ids_ ABSL_GUARDED_BY(mu_);
  AccountTokens account_tokens_ ABSL_GUARDED_BY(mu_);
  int refresh_calls_ ABSL_GUARDED_BY(mu_) = 0;
  bool shut_down_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_TESTING_FAKE_HTTP_CLIENT_H_
