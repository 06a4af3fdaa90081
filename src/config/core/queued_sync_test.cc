// Tests of queued syncs, server retries and forced syncs, sequential and
// racing.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/vantarel_impl_test_support.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using skewbeam::FetchReason;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Checks that syncs which cannot start at once are merged into one queued sync, which a scheduler
// task runs later or the next sync takes over, and that no callback is lost or doubled. Tests
// typically leave a request in flight, queue more work, then complete the request and advance the
// fake scheduler, because the fakes move when the test tells them to. The ids from recorder_ show
// who was called back and in what order. The later tests use real threads, either held at a chosen
// storage read or left to race and then drained.
constexpr char kQueuedTask[] = "VantarelQueuedSync";
// Tasks are looked up by name, so both constants must match what the core schedules; otherwise the
// checks that a task is absent would pass without testing anything.
constexpr char kRetryTask[] = "VantarelRetryAfter";

class QueuedSyncTest : public VantarelImplTest {
 protected:
  void SetUp() override { PutRegistration("pkg", {}); }

  // Sends a forced sync and leaves it in flight.
  void StartSyncInFlight(int id = 0) {
    // Id 0 marks this first sync in the expected id lists. A failed ASSERT leaves just this
    // helper, not the calling test.
    core_->ForceSync(recorder_.Callback(id));
    ASSERT_EQ(http_->pending(), 1);
  }
  int SentReason(size_t i) { return PostedRequests().at(i).fetch_reason(); }
};

TEST_F(QueuedSyncTest, MergesCallbacksKeepsHighestReasonAndItsPackage) {
  peer_->ScheduleQueuedSync({recorder_.Callback(1)}, "first",
                            FetchReason::PERIODIC);
  // One second is less than the 3 s delay, so the task cannot fire between queuings: they happen
  // at 0, 1 and 2 s and move the due time from 3 to 4 to 5 s.
  scheduler_->AdvanceSeconds(1);
  peer_->ScheduleQueuedSync({recorder_.Callback(2)}, "second",
                            FetchReason::NEW_USER);
  scheduler_->AdvanceSeconds(1);
  peer_->ScheduleQueuedSync({recorder_.Callback(3)}, "third",
                            FetchReason::PERIODIC);

  const auto queued = peer_->Queued();
  EXPECT_TRUE(queued.pending);
  EXPECT_EQ(queued.callbacks, 3u);
  EXPECT_EQ(queued.config_package, "second");
  EXPECT_EQ(queued.fetch_reason, FetchReason::NEW_USER);
  // The first queuing sets PERIODIC and the second raises it to NEW_USER; the third, PERIODIC
  // again, changes nothing and so logs nothing.
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "ScheduleQueuedSync: Updated fetch reason."),
            2);
  // Re-armed by each queuing: 3 s after the latest.
  EXPECT_EQ(scheduler_->SecondsUntil(kQueuedTask), 3);
  EXPECT_EQ(scheduler_->schedule_calls(kQueuedTask), 3);

  // The task syncs once for all, calling back in arrival order.
  scheduler_->AdvanceSeconds(3);
  ASSERT_EQ(http_->requests().size(), 1u);
  EXPECT_EQ(PostedRequests()[0].fetch_config_package(), "second");
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_THAT(recorder_.ids(), ElementsAre(1, 2, 3));
  EXPECT_FALSE(peer_->Queued().pending);
}

TEST_F(QueuedSyncTest, QueuedPeriodicSyncIsDroppedAfterInFlightSuccess) {
  core_->SyncNowIfStale(recorder_.Callback(1));  // Never synced: periodic.
  core_->SyncNowIfStale(recorder_.Callback(2));
  EXPECT_EQ(peer_->Queued().fetch_reason, FetchReason::PERIODIC);
  ASSERT_TRUE(http_->CompleteNext(200));

  // The task decides again whether a periodic sync is due. The request that just succeeded made it
  // unnecessary, so the callback gets kOk without a second request, and its sync_time stays 0.
  scheduler_->AdvanceSeconds(3);
  EXPECT_EQ(http_->requests().size(), 1u);
  const auto calls = recorder_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].id, 2);
  EXPECT_EQ(calls[1].result.status, kOk);
  EXPECT_EQ(calls[1].result.sync_time, 0);
  EXPECT_EQ(
      logger_->Count(Logger::kInfo, "ScheduleQueuedSync: Running queued sync."),
      1);
}

TEST_F(QueuedSyncTest, QueuedSyncStillBlockedIsQueuedAgain) {
  StartSyncInFlight();
  core_->ForceSync(recorder_.Callback(1));
  // The task fires while request 0 is still open, so it puts the callback back once and arms a new
  // 3 s delay.
  scheduler_->AdvanceSeconds(3);
  EXPECT_EQ(http_->requests().size(), 1u);
  EXPECT_EQ(peer_->Queued().callbacks, 1u);
  EXPECT_EQ(scheduler_->SecondsUntil(kQueuedTask), 3);

  ASSERT_TRUE(http_->CompleteNext(200));
  scheduler_->AdvanceSeconds(3);
  ASSERT_EQ(http_->requests().size(), 2u);
  EXPECT_EQ(SentReason(1), FetchReason::FORCE_SYNC);
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_THAT(recorder_.ids(), ElementsAre(0, 1));
}

TEST_F(QueuedSyncTest, SyncNowIfStaleTakesOverQueuedSync) {
  StartSyncInFlight();
  peer_->ScheduleQueuedSync({recorder_.Callback(1)}, "queued",
                            FetchReason::FORCE_SYNC);
  ASSERT_TRUE(http_->CompleteNext(200));
  scheduler_->AdvanceSeconds(1);

  // The queued task has 2 s left, so this call gets there first: it cancels the task and sends one
  // request for both. Its own callback runs before the one it took over, hence the order 0, 2, 1.
  core_->SyncNowIfStale(recorder_.Callback(2));
  EXPECT_FALSE(scheduler_->HasTask(kQueuedTask));
  EXPECT_FALSE(peer_->Queued().pending);
  ASSERT_EQ(http_->requests().size(), 2u);
  EXPECT_EQ(SentReason(1), FetchReason::FORCE_SYNC);  // The queued reason.
  EXPECT_EQ(PostedRequests()[1].fetch_config_package(), "queued");
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_THAT(recorder_.ids(), ElementsAre(0, 2, 1));
}

TEST_F(QueuedSyncTest, TaskThatStartedBeforeTakeOverDoesNothing) {
  StartSyncInFlight();
  core_->ForceSync(recorder_.Callback(1));  // Queued.
  ASSERT_TRUE(http_->CompleteNext(200));
  core_->ForceSync(recorder_.Callback(2));  // Takes the queued sync over.
  ASSERT_FALSE(scheduler_->HasTask(kQueuedTask));

  // Calling the task body directly stands for a task that was already running when the take-over
  // cancelled it. It finds the queue empty and returns before its log line.
  peer_->RunQueuedSync();
  EXPECT_EQ(http_->requests().size(), 2u);
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "ScheduleQueuedSync: Running queued sync."),
            0);
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_THAT(recorder_.ids(), ElementsAre(0, 2, 1));
}

TEST_F(QueuedSyncTest, LaterRetryAfterReplacesEarlierRetry) {
  StartSyncInFlight();
  ASSERT_TRUE(http_->CompleteNext(200, "", {{"Retry-After", "600"}}));
  scheduler_->AdvanceSeconds(10);
  // The first retry was due at 600 s. This sync is answered at 10 s with a delay of 120 s, which
  // moves the retry to 130 s. Advancing by 600 s passes both times, so a leftover first retry
  // would show.
  core_->ForceSync(recorder_.Callback(1));
  ASSERT_TRUE(http_->CompleteNext(200, "", {{"Retry-After", "120"}}));

  EXPECT_EQ(scheduler_->SecondsUntil(kRetryTask), 120);
  scheduler_->AdvanceSeconds(600);
  EXPECT_EQ(http_->requests().size(), 3u);  // One retry only.
  EXPECT_EQ(SentReason(2), FetchReason::RETRY_AFTER);
}

TEST_F(QueuedSyncTest, ForceSyncRefusedWhileDebugPeriodicSyncsRun) {
  peer_->SetDebugPeriodicSyncsEnabled(true);
  const SyncCallback callback = recorder_.Callback(1);
  core_->ForceSync(callback);  // The copying overload.
  ASSERT_EQ(recorder_.calls().size(), 1u);
  EXPECT_EQ(recorder_.calls()[0].result.status, Error);
  EXPECT_EQ(recorder_.calls()[0].result.sync_time, 0);
  EXPECT_THAT(http_->requests(), IsEmpty());
  EXPECT_THAT(events_->events(), IsEmpty());
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Cannot call ForceSync() when debug periodic syncs "
                           "are already enabled"),
            1);
}

TEST_F(QueuedSyncTest, ForceSyncIgnoresRecentSyncAndTakesOverQueue) {
  StartSyncInFlight();
  ASSERT_TRUE(http_->CompleteNext(200));  // Synced a moment ago.
  peer_->ScheduleQueuedSync({recorder_.Callback(1)}, "", FetchReason::NEW_USER);

  core_->ForceSync(recorder_.Callback(2));
  ASSERT_EQ(http_->requests().size(), 2u);
  // The forced sync sends its own reason instead of the queued NEW_USER.
  EXPECT_EQ(SentReason(1), FetchReason::FORCE_SYNC);
  EXPECT_FALSE(scheduler_->HasTask(kQueuedTask));
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_THAT(recorder_.ids(), ElementsAre(0, 2, 1));
  for (const auto& call : recorder_.calls()) {
    EXPECT_EQ(call.result.status, kOk);
  }
}

TEST_F(QueuedSyncTest, RefusedTasksAreReportedAtFatalSeverity) {
  scheduler_->RefuseAll(true);
  StartSyncInFlight();
  // The first sync needs no task and is sent normally. This one has to wait for it, and its task
  // is refused, but the callback must stay in the queue.
  core_->ForceSync(recorder_.Callback(1));
  EXPECT_EQ(
      logger_->Count(Logger::kFatal,
                     "ScheduleQueuedSync: Failed to schedule sync, please "
                     "fix scheduler ASAP."),
      1);
  ASSERT_TRUE(http_->CompleteNext(503, "", {{"Retry-After", "60"}}));
  EXPECT_EQ(logger_->Count(Logger::kFatal,
                           "ScheduleRetry: Failed to schedule sync, please fix "
                           "scheduler ASAP."),
            1);

  // The refused queued sync waits until a later sync takes it over.
  EXPECT_TRUE(peer_->Queued().pending);
  core_->ForceSync(recorder_.Callback(2));
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_THAT(recorder_.ids(), ElementsAre(0, 2, 1));
}

// Concurrency. Latches in the storage hook force the interleavings; every
// callback must run exactly once.

// Ends every sync still waiting: completes posted requests and runs queued
// syncs until neither is left.
void Drain(testing::FakeHTTPClient* http, testing::FakeScheduler* scheduler) {
  // Requests are completed first because a queued sync that runs while one is in flight is just
  // queued again. The bound turns endless requeuing into a test failure instead of a hang.
  for (int round = 0; round < 100; ++round) {
    if (http->CompleteNext(200)) continue;
    if (scheduler->RunTask(kQueuedTask)) continue;
    return;
  }
  ADD_FAILURE() << "syncs did not settle";
}

TEST_F(QueuedSyncTest, SyncThatLosesTheExchangeIsQueued) {
  // The first caller stops in its decision (new account, recent sync)
  // until a second caller has sent its request.
  storage_->Put("last_sync", "1700000000");
  http_->SetAccountIds({"a"});
  absl::Notification first_in_decision;
  absl::Notification second_sent;
  std::atomic<int> account_reads{0};
  storage_->SetGetHook([&](const std::string& key) {
    // Only the first read of account_ids may block. The second caller reads the key too, and if it
    // waited here, second_sent would never be notified and both threads would hang.
    if (key != "account_ids" || account_reads.fetch_add(1) != 0) return;
    first_in_decision.Notify();
    second_sent.WaitForNotification();
  });

  std::thread first([&] { core_->SyncNowIfStale(recorder_.Callback(1)); });
  first_in_decision.WaitForNotification();
  core_->SyncNowIfStale(recorder_.Callback(2));
  ASSERT_EQ(http_->requests().size(), 1u);
  second_sent.Notify();
  first.join();

  // The first one lost the exchange: queued with its reason, not called.
  EXPECT_THAT(recorder_.calls(), IsEmpty());
  EXPECT_EQ(peer_->Queued().fetch_reason, FetchReason::NEW_USER);
  EXPECT_EQ(scheduler_->SecondsUntil(kQueuedTask), 3);
  // Completing the winner's request before the delay ends lets the queued task see its outcome
  // when it decides again.
  ASSERT_TRUE(http_->CompleteNext(200));
  scheduler_->AdvanceSeconds(3);
  // The sync that went through stored the account: no sync due any more,
  // and the queued callback runs on the thread that ran the task.
  EXPECT_THAT(recorder_.ids(), ElementsAre(2, 1));
  EXPECT_EQ(recorder_.calls()[1].result.sync_time, 0);
  EXPECT_EQ(recorder_.calls()[1].thread, std::this_thread::get_id());
  EXPECT_EQ(http_->requests().size(), 1u);
}

TEST_F(QueuedSyncTest, ConcurrentSyncsWhileOneIsInFlight) {
  StartSyncInFlight();
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 1; i <= kThreads; ++i) {
    threads.emplace_back([this, i] {
      // Even ids force a sync and odd ids ask for one if stale, so both paths compete for the same
      // queue.
      if (i % 2 == 0) {
        core_->ForceSync(recorder_.Callback(i));
      } else {
        core_->SyncNowIfStale(recorder_.Callback(i));
      }
    });
  }
  // The in-flight sync completes while the others queue.
  std::thread network([this] { http_->CompleteNext(200); });
  for (std::thread& thread : threads) thread.join();
  network.join();
  Drain(http_, scheduler_.get());

  std::vector<int> ids = recorder_.ids();
  // The order of callbacks depends on the threads. After sorting, the exact list 0 to 8 catches a
  // lost callback as well as a doubled one.
  std::sort(ids.begin(), ids.end());
  EXPECT_THAT(ids, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_FALSE(peer_->SyncInFlight());
  EXPECT_FALSE(peer_->Queued().pending);
}

TEST_F(QueuedSyncTest, QueuedSyncRacesItsTask) {
  StartSyncInFlight();
  core_->ForceSync(recorder_.Callback(1));  // Queued.
  ASSERT_TRUE(http_->CompleteNext(200));

  // The task and a forced sync both try to take the queued sync over.
  std::thread task([this] { scheduler_->RunTask(kQueuedTask); });
  std::thread caller([this] { core_->ForceSync(recorder_.Callback(2)); });
  task.join();
  caller.join();
  // If the task won, the forced sync may be queued behind it; if the forced sync won, its request
  // carries both callbacks. Draining settles either outcome.
  Drain(http_, scheduler_.get());

  std::vector<int> ids = recorder_.ids();
  EXPECT_THAT(ids, UnorderedElementsAre(0, 1, 2));
  for (const auto& call : recorder_.calls()) {
    EXPECT_EQ(call.result.status, kOk);
  }
}

TEST_F(QueuedSyncTest, RetryRacesForcedSync) {
  StartSyncInFlight();
  ASSERT_TRUE(http_->CompleteNext(503, "", {{"Retry-After", "60"}}));

  // The retry stops in its request building, having won the exchange; a
  // forced sync meanwhile must queue with FORCE_SYNC.
  absl::Notification retry_building;
  absl::Notification release;
  std::atomic<bool> first{true};
  storage_->SetGetHook([&](const std::string& key) {
    // The key is compared first, so reads of other keys do not use up the flag. exchange returns
    // true once, which lets later reads of this key pass.
    if (key != RegisteredPackageKey("pkg") || !first.exchange(false)) return;
    retry_building.Notify();
    release.WaitForNotification();
  });
  std::thread retry([this] { scheduler_->RunTask(kRetryTask); });
  retry_building.WaitForNotification();
  std::thread forced([this] { core_->ForceSync(recorder_.Callback(1)); });
  // The forced sync may run before or after this release. The retry stays in flight until its
  // response arrives, so the forced sync is queued either way.
  release.Notify();
  retry.join();
  forced.join();

  ASSERT_EQ(http_->requests().size(), 2u);
  EXPECT_EQ(SentReason(1), FetchReason::RETRY_AFTER);
  EXPECT_EQ(peer_->Queued().fetch_reason, FetchReason::FORCE_SYNC);
  ASSERT_TRUE(http_->CompleteNext(200));
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "ScheduleRetry: retry synced with statusOk"),
            1);
  scheduler_->AdvanceSeconds(3);
  ASSERT_EQ(http_->requests().size(), 3u);
  EXPECT_EQ(SentReason(2), FetchReason::FORCE_SYNC);
  ASSERT_TRUE(http_->CompleteNext(200));
  // The retry reports through the log alone and adds no id.
  EXPECT_THAT(recorder_.ids(), ElementsAre(0, 1));
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
