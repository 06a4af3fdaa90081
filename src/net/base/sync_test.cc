// Tests of the semaphore, the readers-writer lock and the worker pool.
#include <atomic>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "gtest/gtest.h"
#include "net/base/read_write_lock.h"
#include "net/base/semaphore.h"
#include "net/base/worker_pool.h"

namespace orvo::base {
namespace {

TEST(SemaphoreTest, TokensAreCounted) {
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TimedWait(0));
  EXPECT_FALSE(semaphore.TimedWait(10));
  // A post with no waiter lets the next waits through without blocking.
  ASSERT_TRUE(semaphore.Post());
  ASSERT_TRUE(semaphore.Post());
  EXPECT_TRUE(semaphore.Wait());
  EXPECT_TRUE(semaphore.TryWait());
  EXPECT_FALSE(semaphore.TryWait());

  Semaphore three(3);
  EXPECT_TRUE(three.TryWait());
  EXPECT_TRUE(three.TimedWait(0));
  EXPECT_TRUE(three.Wait());
  EXPECT_FALSE(three.TryWait());
}

TEST(SemaphoreTest, BlockedWaitersAreWokenOncePerPost) {
  constexpr int kWaiters = 8;
  Semaphore semaphore;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      // Half of them with a long time-out, which must not expire.
      bool ok = (i % 2 == 0) ? semaphore.Wait() : semaphore.TimedWait(60000);
      if (ok) woken.fetch_add(1);
    });
  }
  for (int i = 0; i < kWaiters; ++i) ASSERT_TRUE(semaphore.Post());
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_FALSE(semaphore.TryWait());
}

TEST(SemaphoreTest, TimedOutWaitersLeaveNoStrayToken) {
  // Time-outs racing with posts: afterwards every post is either taken by
  // a waiter or still countable, never lost or doubled.
  constexpr int kRounds = 200;
  Semaphore semaphore;
  int taken = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::thread waiter([&] {
      if (semaphore.TimedWait(0)) ++taken;
    });
    semaphore.Post();
    waiter.join();
  }
  int left = 0;
  while (semaphore.TryWait()) ++left;
  EXPECT_EQ(taken + left, kRounds);
}

TEST(ReadWriteLockTest, ReadersShareAndWritersExclude) {
  ReadWriteLock lock;
  int value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (t % 2 == 0) {
          WriteLock write(&lock);
          ++value;
        } else {
          ReadLock read(&lock);
          EXPECT_GE(value, 0);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ReadLock read(&lock);
  EXPECT_EQ(value, 1000);
}

// Runs queued units of work, counting those done and the most running at
// once; DoWork without a queued unit (a stop's leftover token) does nothing.
// Can hold a unit until released.
class CountingWorker : public WorkerPool::Worker {
 public:
  void Queue(WorkerPool* pool, int units) {
    for (int i = 0; i < units; ++i) {
      queued_.fetch_add(1);
      pool->GetWorkSemaphore()->Post();
    }
  }

  void DoWork() override {
    int queued = queued_.load();
    do {
      if (queued == 0) return;
    } while (!queued_.compare_exchange_weak(queued, queued - 1));
    const int now = running_.fetch_add(1) + 1;
    int max = max_running_.load();
    while (now > max && !max_running_.compare_exchange_weak(max, now)) {
    }
    if (hold_) {  // Used with a single unit.
      entered_.Notify();
      release_.WaitForNotification();
    }
    running_.fetch_sub(1);
    calls_.fetch_add(1);
  }
  const std::string GetWorkerName() const override { return "CountingWorker"; }

  std::atomic<int> queued_{0};
  std::atomic<int> calls_{0};
  std::atomic<int> running_{0};
  std::atomic<int> max_running_{0};
  bool hold_ = false;
  absl::Notification entered_;
  absl::Notification release_;
};

TEST(WorkerPoolTest, EveryPostRunsOnceWithinThePoolsWidth) {
  CountingWorker worker;
  WorkerPool pool(&worker);
  pool.ResizeThreadPool(20);
  pool.Resume();
  worker.Queue(&pool, 100);
  // Stopping lets every running call finish; no call is made for a stop.
  pool.ResizeThreadPool(0);
  EXPECT_EQ(pool.GetThreadCount(), 0u);
  // Tokens a stopped thread did not take stay for the next threads.
  pool.ResizeThreadPool(5);
  while (worker.calls_.load() < 100) std::this_thread::yield();
  pool.ResizeThreadPool(0);
  EXPECT_EQ(worker.calls_.load(), 100);
  EXPECT_LE(worker.max_running_.load(), 20);
  EXPECT_GE(worker.max_running_.load(), 1);
}

TEST(WorkerPoolTest, SuspendedPoolRunsNothingUntilResumed) {
  CountingWorker worker;
  WorkerPool pool(&worker);
  pool.ResizeThreadPool(3);
  worker.Queue(&pool, 5);
  // Stopping a suspended pool runs none of its work.
  pool.ResizeThreadPool(0);
  EXPECT_EQ(worker.calls_.load(), 0);
  pool.ResizeThreadPool(3);
  EXPECT_EQ(worker.calls_.load(), 0);
  pool.Resume();
  while (worker.calls_.load() < 5) std::this_thread::yield();
  pool.ResizeThreadPool(0);
  EXPECT_EQ(worker.calls_.load(), 5);
}

TEST(WorkerPoolTest, ShrinkingWaitsForARunningCall) {
  CountingWorker worker;
  worker.hold_ = true;
  WorkerPool pool(&worker);
  pool.ResizeThreadPool(2);
  pool.Resume();
  worker.Queue(&pool, 1);
  worker.entered_.WaitForNotification();
  std::atomic<bool> resized{false};
  std::thread stopper([&] {
    pool.ResizeThreadPool(1);
    resized = true;
  });
  EXPECT_FALSE(resized.load());  // The held call has not finished.
  worker.release_.Notify();
  stopper.join();
  EXPECT_EQ(worker.calls_.load(), 1);
  EXPECT_EQ(pool.GetThreadCount(), 1u);
}

TEST(WorkerPoolDeathTest, NullWorkerIsFatal) {
  EXPECT_DEATH(WorkerPool pool(nullptr),
               "CHECK_NOTNULL failed: expression=''worker' Must be non NULL'");
}

}  // namespace
}  // namespace orvo::base
