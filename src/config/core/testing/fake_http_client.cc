// FakeHTTPClient: the test-completed HTTP client of the test kit.
#include "config/core/testing/fake_http_client.h"

#include <utility>

namespace experiments {
namespace vantarel {
namespace testing {

// Parks the completion of each posted request in a queue until the test answers it through
// CompleteNext, oldest first. Post adds to the request history and to the queue under one lock;
// completing a request shortens only the queue. Account ids and tokens are answered at once from
// what the test has set.
void FakeHTTPClient::Post(HTTPRequest request, Completion completion) {
  absl::MutexLock lock(&mu_);
  if (shut_down_) return;
  requests_.push_back(std::move(request));
  pending_.push_back(std::move(completion));
}

std::vector<std::string> FakeHTTPClient::RefreshAccessTokens() {
  absl::MutexLock lock(&mu_);
  ++refresh_calls_;
  return account_ids_;
}

AccountTokens FakeHTTPClient::GetAccountTokens() {
  absl::MutexLock lock(&mu_);
  return account_tokens_;
}

void FakeHTTPClient::SetAccountIds(std::vector<std::string> ids) {
  absl::MutexLock lock(&mu_);
  account_ids_ = std::move(ids);
}

void FakeHTTPClient::SetAccountTokens(AccountTokens tokens) {
  absl::MutexLock lock(&mu_);
  account_tokens_ = std::move(tokens);
}

int FakeHTTPClient::refresh_calls() {
  absl::MutexLock lock(&mu_);
  return refresh_calls_;
}

std::vector<HTTPRequest> FakeHTTPClient::requests() {
  absl::MutexLock lock(&mu_);
  return requests_;
}

int FakeHTTPClient::pending() {
  absl::MutexLock lock(&mu_);
  return static_cast<int>(pending_.size());
}

void FakeHTTPClient::AwaitPosts(int n) {
  absl::MutexLock lock(&mu_);
  // Tests the history, which never shrinks, rather than the queue: with n = 2, two posts are
  // enough even if one is already completed. There is no timeout.
  auto posted = [this, n]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return static_cast<int>(requests_.size()) >= n;
  };
  mu_.Await(absl::Condition(&posted));
}

bool FakeHTTPClient::CompleteNext(HTTPResponse response) {
  Completion completion;
  {
    absl::MutexLock lock(&mu_);
    if (pending_.empty()) return false;
    completion = std::move(pending_.front());
    pending_.pop_front();
  }
  // Called after the lock is released, so that the completion may call Post or other methods here;
  // absl::Mutex is not reentrant.
  completion(std::move(response));
  return true;
}

bool FakeHTTPClient::CompleteNext(int status_code, std::string body,
                                  HTTPHeaders headers) {
  return CompleteNext(
      HTTPResponse(status_code, std::move(body), std::move(headers)));
}

// Completions already queued stay there and can still be run by CompleteNext.
void FakeHTTPClient::Shutdown() {
  absl::MutexLock lock(&mu_);
  shut_down_ = true;
}

}  // namespace testing
}  // namespace vantarel
}  // namespace experiments
