// Tests of request ids, admission, completion exactly once, cancellation and
// shutdown, over a platform layer that only records what it is asked.
#include "net/network/abstract_network_manager.h"

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/base/setting_manager.h"
#include "net/network/make_url.h"

namespace orvo::net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using orvo::base::ReferentPtr;

constexpr char kSimulateFailures[] =
    "/orvo/net/AbstractNetworkManager/simulate_failures";

// Stands in for the platform layer: it keeps started requests without transferring anything, so
// each test decides when and how they complete. The lists are locked because some tests complete
// and cancel from different threads.
class RecordingManager : public AbstractNetworkManager {
 public:
  // Not guarded by the mutex, so set it before sending.
  bool refuse_start = false;

  // Moves the list out, leaving the manager with no references of its own. The caller's copies
  // then decide how long the requests live.
  std::vector<ReferentPtr<ActiveRequest>> TakeStarted() {
    absl::MutexLock lock(&mu_);
    return std::move(started_);
  }
  std::vector<int32_t> cancelled() {
    absl::MutexLock lock(&mu_);
    return cancelled_;
  }
  int cancel_all_calls() {
    absl::MutexLock lock(&mu_);
    return cancel_all_calls_;
  }

 protected:
  void CancelPlatformRequest(const ReferentPtr<ActiveRequest>& request) override {
    absl::MutexLock lock(&mu_);
    // Records the id only. A stored reference would keep the request in flight and make
    // CancelAllRequests wait forever.
    cancelled_.push_back(request->id());
  }
  bool StartPlatformRequest(const ReferentPtr<ActiveRequest>& request,
                            const NetworkRequest&) override {
    if (refuse_start) return false;
    absl::MutexLock lock(&mu_);
    started_.push_back(request);
    return true;
  }
  void CancelAllPlatformRequests() override {
    absl::MutexLock lock(&mu_);
    ++cancel_all_calls_;
    // Drops the references of requests that no test took. Without this the wait at the end of
    // CancelAllRequests would never finish.
    started_.clear();
  }

 private:
  absl::Mutex mu_;
  std::vector<ReferentPtr<ActiveRequest>> started_ ABSL_GUARDED_BY(mu_);
  std::vector<int32_t> cancelled_ ABSL_GUARDED_BY(mu_);
  int cancel_all_calls_ ABSL_GUARDED_BY(mu_) = 0;
};

// Every completion a test saw.
struct Completions {
  struct Call {
    std::string body;
    ResponseInfo info;
    // Lets a test prove that a completion ran inside Send, on the calling thread.
    std::thread::id thread;
  };
  absl::Mutex mu;
  std::vector<Call> calls ABSL_GUARDED_BY(mu);

  // The callback points at this object, which must therefore outlive each request it was given to.
  CompletionCallback Callback() {
    return [this](std::string body, const ResponseInfo& info) {
      absl::MutexLock lock(&mu);
      calls.push_back({std::move(body), info, std::this_thread::get_id()});
    };
  }
  std::vector<Call> Get() {
    absl::MutexLock lock(&mu);
    return calls;
  }
};

class AbstractNetworkManagerTest : public ::testing::Test {
 protected:
  AbstractNetworkManagerTest()
      : manager_(new RecordingManager()), url_(MakeUrl("http://example.test/p")) {}
  // The failure rate is set through a static function and not on the manager, so it is put back to
  // 0 to keep it from leaking into the next test.
  ~AbstractNetworkManagerTest() override {
    orvo::base::SettingManager::SetValueFromStringForTesting(kSimulateFailures,
                                                             "0");
  }

  int32_t Send() { return manager_->Send(url_, NetworkRequest(), done_.Callback()); }

  ReferentPtr<RecordingManager> manager_;
  std::unique_ptr<kest::url::Url> url_;
  Completions done_;
};

TEST_F(AbstractNetworkManagerTest, IdsRiseAcrossManagersAndSkipZero) {
  ReferentPtr<RecordingManager> other(new RecordingManager());
  const int32_t first = Send();
  const int32_t second = other->Send(url_, NetworkRequest(), nullptr);
  EXPECT_NE(first, 0);
  // The two managers share one counter, so the second id follows the first although another
  // manager drew it.
  EXPECT_EQ(second, first + 1);

  // The next draw gives 0xFFFFFFFF, which is -1 as a signed id. The one after it wraps to 0, which
  // is skipped in favour of 1.
  AbstractNetworkManager::SetRequestIdCounterForTesting(0xFFFFFFFEu);
  EXPECT_EQ(Send(), -1);  // 0xFFFFFFFF
  EXPECT_EQ(Send(), 1);   // 0 is skipped
  // Empties both tables, so that neither manager is destroyed with requests outstanding.
  manager_->CancelAllRequests();
  other->CancelAllRequests();
}

TEST_F(AbstractNetworkManagerTest, CancelRequestOfZeroAndUnknownIds) {
  EXPECT_TRUE(manager_->CancelRequest(0));
  const int32_t id = Send();
  std::vector<ReferentPtr<ActiveRequest>> started = manager_->TakeStarted();
  ASSERT_EQ(started.size(), 1u);
  // A default result is of the response type, so the body collected so far is handed to the
  // completion.
  RequestResult ok;
  started[0]->mutable_body()->append("body");
  EXPECT_TRUE(started[0]->Complete(ok, nullptr));
  // Finished and unknown ids look the same to CancelRequest: the table has no entry for either.
  EXPECT_FALSE(manager_->CancelRequest(id));      // finished
  EXPECT_FALSE(manager_->CancelRequest(id + 1000));  // never issued
  ASSERT_EQ(done_.Get().size(), 1u);
  EXPECT_EQ(done_.Get()[0].body, "body");
}

TEST_F(AbstractNetworkManagerTest, CancelCompletesOnceWithEmptyBody) {
  const int32_t id = Send();
  std::vector<ReferentPtr<ActiveRequest>> started = manager_->TakeStarted();
  ASSERT_EQ(started.size(), 1u);
  // These bytes must not reach the completion, because a cancelled request reports an empty body.
  started[0]->mutable_body()->append("partial");
  EXPECT_TRUE(manager_->CancelRequest(id));
  EXPECT_FALSE(manager_->CancelRequest(id));
  // The cancellation has already claimed the request, so the transfer's late completion is turned
  // away. The platform hook also ran only once, since the second cancel found no entry.
  EXPECT_FALSE(started[0]->Complete(RequestResult(), nullptr));
  EXPECT_THAT(manager_->cancelled(), ::testing::ElementsAre(id));
  std::vector<Completions::Call> calls = done_.Get();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(calls[0].info.request_id, id);
  EXPECT_EQ(calls[0].info.type, 0);
  EXPECT_EQ(calls[0].info.code, 1);
  EXPECT_EQ(calls[0].info.headers, nullptr);
}

// Either side may win a round, so the return values of Complete and CancelRequest are ignored and
// only the number of completions is checked. Many rounds give the two threads a chance to meet in
// different orders.
TEST_F(AbstractNetworkManagerTest, RacingCompletionAndCancelCompleteOnce) {
  for (int i = 0; i < 200; ++i) {
    Completions done;
    const int32_t id = manager_->Send(url_, NetworkRequest(), done.Callback());
    std::vector<ReferentPtr<ActiveRequest>> started = manager_->TakeStarted();
    ASSERT_EQ(started.size(), 1u);
    std::thread completer([&] { started[0]->Complete(RequestResult(), nullptr); });
    manager_->CancelRequest(id);
    // The thread uses `started` by reference, so it must be joined before the list is cleared and
    // before `done` goes out of scope.
    completer.join();
    started.clear();
    EXPECT_EQ(done.Get().size(), 1u);
  }
}

TEST_F(AbstractNetworkManagerTest, HeaderLinesAndErrorWarning) {
  struct Case {
    int32_t code;
    std::vector<std::string> lines;
    bool warns;
  };
  // 401 is the lowest code that logs a warning, and 400 stays silent. The first case also passes
  // an empty list rather than null, and the headers must still come out null.
  const Case cases[] = {
      {400, {}, false},
      {401, {"HTTP/1.1 401 Unauthorized", "A: b"}, true},
      {503, {"HTTP/1.1 503 Unavailable"}, true},
      {200, {"HTTP/1.1 200 OK"}, false},
  };
  for (const Case& c : cases) {
    Completions done;
    manager_->Send(url_, NetworkRequest(), done.Callback());
    std::vector<ReferentPtr<ActiveRequest>> started = manager_->TakeStarted();
    ASSERT_EQ(started.size(), 1u);
    RequestResult result;
    result.code = c.code;
    ::testing::internal::CaptureStderr();
    started[0]->Complete(result, &c.lines);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string warning =
        "Network error: " + std::to_string(c.code) + " for url: " + url_->spec();
    EXPECT_EQ(log.find(warning) != std::string::npos, c.warns) << log;
    std::vector<Completions::Call> calls = done.Get();
    ASSERT_EQ(calls.size(), 1u);
    if (c.lines.empty()) {
      EXPECT_EQ(calls[0].info.headers, nullptr);
    } else {
      ASSERT_NE(calls[0].info.headers, nullptr);
      EXPECT_EQ(calls[0].info.headers->lines, c.lines);
    }
  }
}

TEST_F(AbstractNetworkManagerTest, RefusedStartCompletesWith400AndKeepsId) {
  manager_->refuse_start = true;
  ::testing::internal::CaptureStderr();
  const int32_t id = Send();
  // RecordingManager does not override the hook for requests with callbacks, so this one is
  // refused by the base class whatever refuse_start says.
  const int32_t with_callbacks = manager_->SendWithCallbacks(
      url_, NetworkRequest(), [](absl::string_view) {}, [](int64_t, int64_t) {},
      done_.Callback());
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Unlike a request refused at admission, one refused by the platform hook keeps its nonzero id.
  EXPECT_NE(id, 0);
  EXPECT_NE(with_callbacks, 0);
  EXPECT_THAT(log, HasSubstr("Bad client request: " + url_->spec()));
  std::vector<Completions::Call> calls = done_.Get();
  ASSERT_EQ(calls.size(), 2u);
  for (const Completions::Call& call : calls) {
    EXPECT_EQ(call.info.type, 1);
    EXPECT_EQ(call.info.code, 400);
    // Both completions ran before their send call returned.
    EXPECT_EQ(call.thread, std::this_thread::get_id());
  }
  EXPECT_FALSE(manager_->CancelRequest(id));  // no longer in the table
}

TEST_F(AbstractNetworkManagerTest, SimulatedFailuresAlwaysAtOne) {
  // A request fails when its draw is below the setting, and draws lie below 1, so at 1.0 no
  // request gets through.
  ASSERT_TRUE(orvo::base::SettingManager::SetValueFromStringForTesting(
      kSimulateFailures, "1.0"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Send(), 0);
  EXPECT_EQ(manager_->Send(url_, NetworkRequest(), nullptr), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("Simulating failure of request: "));
  std::vector<Completions::Call> calls = done_.Get();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].info.type, 1);
  EXPECT_EQ(calls[0].info.code, 400);
  // Send returned 0, but the completion still sees the id that was drawn for the request.
  EXPECT_NE(calls[0].info.request_id, 0);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(manager_->TakeStarted().empty());
}

TEST_F(AbstractNetworkManagerTest, FailureDrawIsTheMinimalStandardCanonical) {
  // A fresh manager's generator starts at 1, like the standard engine.
  ReferentPtr<RecordingManager> fresh(new RecordingManager());
  // Set after the manager was built, which works because the setting is read again for each
  // request.
  ASSERT_TRUE(orvo::base::SettingManager::SetValueFromStringForTesting(
      kSimulateFailures, "0.5"));
  std::minstd_rand engine;
  for (int i = 0; i < 64; ++i) {
    // The engine yields about 31 bits per step, so 53 bits take two steps. The manager must use up
    // the same number per request, or the two sequences drift apart after the first draw.
    const double u = std::generate_canonical<double, 53>(engine);
    const bool fails = fresh->Send(url_, NetworkRequest(), nullptr) == 0;
    // With a null completion, the returned 0 is the only sign of a simulated failure. The
    // comparison is strict, so a draw of exactly 0.5 would be admitted.
    EXPECT_EQ(fails, 0.5 > u) << "draw " << i;
  }
  // The requests that passed the draw were never completed and are still in the table.
  fresh->CancelAllRequests();
}

TEST_F(AbstractNetworkManagerTest, ShutdownCancelsAndRefusesLaterRequests) {
  const int32_t id = Send();
  manager_->CancelAllRequests();
  EXPECT_EQ(manager_->cancel_all_calls(), 1);
  EXPECT_THAT(manager_->cancelled(), ::testing::ElementsAre(id));

  ::testing::internal::CaptureStderr();
  // The manager stays shut down: a later request gets 0, and its completion reports a cancellation
  // before Send returns.
  EXPECT_EQ(Send(), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("Immediately cancelling network request: "));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(manager_->Send(url_, NetworkRequest(), nullptr), 0);
  // Without a completion there is nobody to tell, and the refusal is not logged either.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  std::vector<Completions::Call> calls = done_.Get();
  // One call comes from the request that was in flight and one from the refused request, and both
  // report the same outcome.
  ASSERT_EQ(calls.size(), 2u);
  for (const Completions::Call& call : calls) {
    EXPECT_EQ(call.info.type, 0);
    EXPECT_EQ(call.info.code, 1);
  }
}

TEST_F(AbstractNetworkManagerTest, CancelAllWaitsForEveryRequestObject) {
  Send();
  // Copies one reference out of a temporary list, so afterwards only `held` and the table keep the
  // request alive.
  ReferentPtr<ActiveRequest> held = manager_->TakeStarted()[0];
  std::atomic<bool> released{false};
  absl::Notification cancelling;
  std::thread holder([&] {
    cancelling.WaitForNotification();
    // Stored before the reference is dropped. If CancelAllRequests really waits for the object to
    // be destroyed, it cannot return before this flag is set.
    released.store(true);
    held.Reset();
  });
  std::thread canceller([&] {
    // Must come before the cancel call, which blocks until the other thread lets go of the
    // request.
    cancelling.Notify();
    manager_->CancelAllRequests();
    EXPECT_TRUE(released.load());
  });
  canceller.join();
  holder.join();
}

TEST_F(AbstractNetworkManagerTest, RequestOutlivingItsManagerStillCompletes) {
  Send();
  ReferentPtr<ActiveRequest> held = manager_->TakeStarted()[0];
  ::testing::internal::CaptureStderr();
  // This was the last reference, so the manager is destroyed while its request is still held.
  manager_.Reset();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("AbstractNetworkManager destroyed with: 1 outstanding "
                        "requests."));
  // The table was emptied, so there is no entry left to take, but the completion belongs to the
  // request itself and still runs. The request's share of the tracker keeps that lookup valid.
  EXPECT_TRUE(held->Complete(RequestResult(), nullptr));
  EXPECT_EQ(done_.Get().size(), 1u);
}

}  // namespace
}  // namespace orvo::net
