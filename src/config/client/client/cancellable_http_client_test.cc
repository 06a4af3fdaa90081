// Tests of the shutdown gate and of the upload client that it cancels.
#include "config/client/client/cancellable_http_client.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "config/client/client/shutdown_gate.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace portablevantarel {
namespace {

using ::wireless_halvern_kest_kestlog::HttpClient;

// An entry ends either through Remove or through Close, whichever comes first. Entry 1 is removed,
// so Close runs only callback 2; after that Remove returns false, a second Close runs nothing and
// Add returns no id.
TEST(ShutdownGateTest, EachEntryEndsExactlyOnce) {
  ShutdownGate gate;
  std::vector<int> closed;
  std::optional<ShutdownGate::Id> finished =
      gate.Add([&closed] { closed.push_back(1); });
  std::optional<ShutdownGate::Id> open =
      gate.Add([&closed] { closed.push_back(2); });
  ASSERT_TRUE(finished.has_value() && open.has_value());
  EXPECT_TRUE(gate.Remove(*finished));
  EXPECT_FALSE(gate.Remove(*finished));

  gate.Close();
  EXPECT_THAT(closed, ::testing::ElementsAre(2));
  EXPECT_FALSE(gate.Remove(*open));
  gate.Close();
  EXPECT_THAT(closed, ::testing::ElementsAre(2));
  EXPECT_FALSE(gate.Add([&closed] { closed.push_back(3); }).has_value());
}

// Holds each request until the test answers it or it is cancelled; a
// cancel completes it with CANCELLED, as the network-backed client does.
class HoldingHttpClient : public HttpClient {
 public:
  // Entries of `pending_` are emptied but not erased, so the index held by a cancel function keeps
  // naming the same request. That function also holds a raw `this`, so the client must outlive its
  // use.
  CancelFunction SendPostHttpRequestAsync(std::string url, std::string,
                                          std::map<std::string, std::string>,
                                          Completion completion) override {
    absl::MutexLock lock(&mu_);
    const size_t index = pending_.size();
    urls_.push_back(std::move(url));
    pending_.push_back(std::move(completion));
    return [this, index] { Finish(index, absl::CancelledError("cancelled")); };
  }

  // The exchange leaves null behind, so whichever of answer and cancel comes first completes the
  // request and a later one does nothing. The completion runs after the lock is released, because
  // it may call back into this client and the mutex is not reentrant.
  void Finish(size_t index, absl::StatusOr<HttpResponse> response) {
    Completion completion;
    {
      absl::MutexLock lock(&mu_);
      if (index >= pending_.size()) return;
      completion = std::exchange(pending_[index], nullptr);
    }
    if (completion) completion(std::move(response));
  }
  std::vector<std::string> urls() {
    absl::MutexLock lock(&mu_);
    return urls_;
  }

 private:
  absl::Mutex mu_;
  std::vector<std::string> urls_ ABSL_GUARDED_BY(mu_);
  std::vector<Completion> pending_ ABSL_GUARDED_BY(mu_);
};

// Sends one request that finishes, one that is still open at Close and one posted afterwards.
// Everything runs on the test's thread, so the order of `results` is fixed.
TEST(CancellableHttpClientTest, ClosingCancelsInFlightAndRefusesLaterPosts) {
  auto inner = std::make_unique<HoldingHttpClient>();
  // Taken before ownership moves into `client`; valid as long as `client` lives.
  HoldingHttpClient* holding = inner.get();
  auto gate = std::make_shared<ShutdownGate>();
  CancellableHttpClient client(std::move(inner), gate);

  std::vector<std::string> results;
  auto record = [&results](const std::string& name) {
    return [&results, name](absl::StatusOr<HttpClient::HttpResponse> r) {
      results.push_back(name + ":" +
                        (r.ok() ? std::to_string(r->status_code)
                                : std::string(absl::StatusCodeToString(
                                      r.status().code()))));
    };
  };
  client.SendPostHttpRequestAsync("https://a/log", "x", {}, record("done"));
  client.SendPostHttpRequestAsync("https://a/log", "y", {}, record("stuck"));
  HttpClient::HttpResponse ok;
  ok.status_code = 200;
  // Completing request 0 also removes its gate entry, so the Close below has only request 1 left
  // to cancel.
  holding->Finish(0, ok);

  // Close reaches the holding client through the request's CancelCell, and Finish(1) then runs the
  // completion before Close returns.
  gate->Close();
  client.SendPostHttpRequestAsync("https://a/log", "z", {}, record("late"));
  EXPECT_THAT(results, ::testing::ElementsAre("done:200", "stuck:CANCELLED",
                                              "late:CANCELLED"));
  // The late request never reached the inner client.
  EXPECT_EQ(holding->urls().size(), 2u);
}

// Cancels a single request while the gate stays open, through the same CancelCell that the gate
// would use.
TEST(CancellableHttpClientTest, ReturnedCancelFunctionCancelsTheRequest) {
  auto inner = std::make_unique<HoldingHttpClient>();
  CancellableHttpClient client(std::move(inner),
                               std::make_shared<ShutdownGate>());
  // Empty until the completion runs, which tells a pending request from one completed with any
  // status.
  std::optional<absl::Status> result;
  HttpClient::CancelFunction cancel = client.SendPostHttpRequestAsync(
      "https://a/log", "", {},
      [&result](absl::StatusOr<HttpClient::HttpResponse> r) {
        result = r.status();
      });
  EXPECT_FALSE(result.has_value());
  cancel();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(absl::IsCancelled(*result));
}

}  // namespace
}  // namespace portablevantarel
