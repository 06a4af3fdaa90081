// The test network: requests kept, completions held for the test.
#include "net/network/testing/fake_network.h"

#include <optional>
#include <utility>

#include "platform/url/url.h"

namespace orvo::net::testing {

// Plays the network for tests: Send records each request and queues its completion, and
// CompleteNext or AnswerNext later takes the oldest one off the queue and runs it. The records,
// queue and flags share mu_. Completions are run only after mu_ is released, so one may call back
// into the fake without deadlock.
ResponseInfo FakeNetwork::Info(int32_t type, int32_t code) {
  ResponseInfo info;
  info.type = type;
  info.code = code;
  return info;
}

int32_t FakeNetwork::Send(const std::unique_ptr<kest::url::Url>& url,
                          const NetworkRequest& request,
                          CompletionCallback completion) {
  std::optional<ResponseInfo> at_once;
  {
    absl::MutexLock lock(&mu_);
    sent_.push_back({url->spec(), request});
    // Signalled for refused requests too, because AnswerNext counts everything sent.
    sent_cv_.SignalAll();
    // Shutdown wins over refusal when both are set.
    if (shutting_down_) {
      at_once = Info(0, 1);
    } else if (refuse_) {
      at_once = Info(1, 400);
    } else {
      pending_.push_back(std::move(completion));
      // Ids start at 1, which leaves 0 to mean refused.
      return ++last_id_;
    }
  }
  completion("", *at_once);
  return 0;
}

int32_t FakeNetwork::SendWithCallbacks(const std::unique_ptr<kest::url::Url>& url,
                                       const NetworkRequest& request,
                                       DataCallback, ProgressCallback,
                                       CompletionCallback completion) {
  return Send(url, request, std::move(completion));
}

void FakeNetwork::CancelAllRequests() {
  std::deque<CompletionCallback> pending;
  {
    absl::MutexLock lock(&mu_);
    shutting_down_ = true;
    ++cancel_all_calls_;
    // Swapping empties the queue first, so a completion that sends again cannot change the deque
    // being walked.
    pending.swap(pending_);
  }
  for (auto& completion : pending) completion("", Info(0, 1));
}

bool FakeNetwork::CompleteNext(std::string body, const ResponseInfo& info) {
  CompletionCallback completion;
  {
    absl::MutexLock lock(&mu_);
    if (pending_.empty()) return false;
    completion = std::move(pending_.front());
    pending_.pop_front();
  }
  completion(std::move(body), info);
  return true;
}

FakeNetwork::Sent FakeNetwork::AnswerNext(int n, std::string body,
                                          int32_t code) {
  CompletionCallback completion;
  Sent sent;
  {
    absl::MutexLock lock(&mu_);
    // Both conditions are rechecked after each wake-up. n counts from 1 and includes refused
    // sends. The completion and the returned record can belong to different requests: with two
    // pending and n = 2, the first is answered and the second returned.
    while (static_cast<int>(sent_.size()) < n || pending_.empty()) {
      sent_cv_.Wait(&mu_);
    }
    completion = std::move(pending_.front());
    pending_.pop_front();
    sent = sent_[n - 1];
  }
  completion(std::move(body), Info(1, code));
  return sent;
}

void FakeNetwork::Refuse(bool refuse) {
  absl::MutexLock lock(&mu_);
  refuse_ = refuse;
}

std::vector<FakeNetwork::Sent> FakeNetwork::sent() {
  absl::MutexLock lock(&mu_);
  return sent_;
}

size_t FakeNetwork::pending() {
  absl::MutexLock lock(&mu_);
  return pending_.size();
}

int FakeNetwork::cancel_all_calls() {
  absl::MutexLock lock(&mu_);
  return cancel_all_calls_;
}

}  // namespace orvo::net::testing
