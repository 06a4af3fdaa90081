// Waiting in tests for one request's completion and what it received.
#ifndef KEST_NET_NETWORK_TESTING_COMPLETION_WAITER_H_
#define KEST_NET_NETWORK_TESTING_COMPLETION_WAITER_H_

#include <atomic>
#include <memory>
#include <string>

#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "net/network/network_interface.h"
#include "net/network/response_info.h"

namespace orvo::net::testing {

class CompletionWaiter {
 public:
  CompletionCallback Callback() {
    return [this](std::string body, const ResponseInfo& info) {
      calls_.fetch_add(1);
      if (done_.HasBeenNotified()) return;  // Counted; kept the first.
      body_ = std::move(body);
      info_ = info;
      done_.Notify();
    };
  }

  // Waits (bounded, so that a lost completion fails the test) and reports
  // whether the completion ran.
  bool Wait(absl::Duration timeout = absl::Seconds(60)) {
    return done_.WaitForNotificationWithTimeout(timeout);
  }
  bool HasCompleted() const { return done_.HasBeenNotified(); }

  // Valid after Wait returned true.
  const std::string& body() const { return body_; }
  const ResponseInfo& info() const { return info_; }
  int calls() const { return calls_.load(); }

 private:
  absl::Notification done_;
  std::string body_;
  ResponseInfo info_;
  std::atomic<int> calls_{0};
};

}  // namespace orvo::net::testing

#endif  // KEST_NET_NETWORK_TESTING_COMPLETION_WAITER_H_
