// SchedulerImpl on the simulated clock: due times, periods and catching up,
// replacement and cancellation, tasks that call back into the scheduler,
// and stopping (from outside, from a task, by a task dropping the last
// reference). No test waits in real time.
#include "config/client/scheduler/scheduler_impl.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "base/time/simulated_clock.h"
#include "gtest/gtest.h"

namespace portablevantarel {
namespace components {
namespace {

const absl::Time kStart = absl::FromUnixSeconds(1700000000);

// Counts the runs of the tasks it hands out and the threads they ran on.
class RunCounter {
 public:
  std::function<void()> Task() {
    return [this] {
      absl::MutexLock lock(&mu_);
      ++runs_;
      threads_.insert(std::this_thread::get_id());
    };
  }
  int runs() {
    absl::MutexLock lock(&mu_);
    return runs_;
  }
  std::set<std::thread::id> threads() {
    absl::MutexLock lock(&mu_);
    return threads_;
  }
  // Blocks until at least `n` runs have happened.
  void WaitForRuns(int n) {
    absl::MutexLock lock(&mu_);
    auto enough = [this, n]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return runs_ >= n;
    };
    mu_.Await(absl::Condition(&enough));
  }

 private:
  absl::Mutex mu_;
  int runs_ ABSL_GUARDED_BY(mu_) = 0;
  std::set<std::thread::id> threads_ ABSL_GUARDED_BY(mu_);
};

// Runs `action` when destroyed: stands for what a task function captures.
class OnDestruction {
 public:
  explicit OnDestruction(std::function<void()> action)
      : action_(std::move(action)) {}
  ~OnDestruction() { action_(); }

 private:
  std::function<void()> action_;
};

// A task function that holds `sentinel` and does nothing else.
std::function<void()> Holding(std::shared_ptr<int> sentinel) {
  return [sentinel] {};
}

class SchedulerImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scheduler = SchedulerImpl::Create(&clock_);
    ASSERT_TRUE(scheduler.ok()) << scheduler.status();
    scheduler_ = std::move(*scheduler);
  }

  // Returns once the worker has finished every pass that was due when it
  // was called: a probe task schedules a second probe, which can only be
  // collected by a later pass than everything due with the first.
  void Drain() {
    absl::Notification done;
    ASSERT_TRUE(scheduler_->ScheduleTask("drain", 0, [this, &done] {
      scheduler_->ScheduleTask("drain", 0, [&done] { done.Notify(); });
    }));
    done.WaitForNotification();
  }

  void Advance(int seconds) { clock_.AdvanceTime(absl::Seconds(seconds)); }

  tarno::util::SimulatedClock clock_{kStart};
  std::shared_ptr<SchedulerImpl> scheduler_;
};

TEST_F(SchedulerImplTest, DueOneShotRunsOncePromptlyOnTheWorker) {
  RunCounter counter;
  for (int delay : {0, -5}) {
    ASSERT_TRUE(scheduler_->ScheduleTask("x" + std::to_string(delay), delay,
                                         counter.Task()));
  }
  counter.WaitForRuns(2);  // the time never moved
  Advance(86400);
  Drain();
  EXPECT_EQ(counter.runs(), 2);
  const std::set<std::thread::id> threads = counter.threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST_F(SchedulerImplTest, OneShotWaitsForItsDelay) {
  RunCounter late, soon;
  ASSERT_TRUE(scheduler_->ScheduleTask("late", 100, late.Task()));
  Drain();
  ASSERT_TRUE(scheduler_->ScheduleTask("soon", 10, soon.Task()));
  Advance(9);
  Drain();
  EXPECT_EQ(soon.runs(), 0);
  Advance(1);
  soon.WaitForRuns(1);  // woken by the deadline alone
  EXPECT_EQ(late.runs(), 0);
  Advance(90);
  late.WaitForRuns(1);
  Drain();
  EXPECT_EQ(soon.runs(), 1);
}

TEST_F(SchedulerImplTest, PeriodicTaskRunsOnePeriodLaterThenEveryPeriod) {
  RunCounter counter;
  ASSERT_TRUE(scheduler_->SchedulePeriodicTask("p", 15, counter.Task()));
  Drain();
  EXPECT_EQ(counter.runs(), 0);  // not at once
  Advance(14);
  Drain();
  EXPECT_EQ(counter.runs(), 0);
  Advance(1);
  counter.WaitForRuns(1);
  Advance(15);
  counter.WaitForRuns(2);
  Advance(14);
  Drain();
  EXPECT_EQ(counter.runs(), 2);
}

TEST_F(SchedulerImplTest, PeriodicTaskThatFellBehindCatchesUpBackToBack) {
  RunCounter counter;
  ASSERT_TRUE(scheduler_->SchedulePeriodicTask("p", 15, counter.Task()));
  Drain();
  Advance(100);  // due at 15, 30, 45, 60, 75 and 90
  counter.WaitForRuns(6);
  Drain();
  EXPECT_EQ(counter.runs(), 6);
  // Still on the original schedule: next due at 105.
  Advance(4);
  Drain();
  EXPECT_EQ(counter.runs(), 6);
  Advance(1);
  counter.WaitForRuns(7);
}

TEST_F(SchedulerImplTest, SchedulingAPendingNameReplacesItsTask) {
  struct Case {
    bool first_periodic;
    bool second_periodic;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first_periodic << c.second_periodic);
    RunCounter first, second;
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> held = sentinel;
    auto schedule = [&](bool periodic, int seconds, std::function<void()> f) {
      return periodic ? scheduler_->SchedulePeriodicTask("x", seconds, f)
                      : scheduler_->ScheduleTask("x", seconds, f);
    };
    ASSERT_TRUE(schedule(c.first_periodic, 10, [sentinel, &first] {
      first.Task()();
    }));
    sentinel.reset();
    ASSERT_TRUE(schedule(c.second_periodic, 20, second.Task()));
    EXPECT_TRUE(held.expired());  // the replaced function is gone at once
    Advance(10);
    Drain();
    EXPECT_EQ(second.runs(), 0);
    Advance(10);
    second.WaitForRuns(1);
    scheduler_->CancelTask("x");
    Advance(20);
    Drain();
    EXPECT_EQ(first.runs(), 0);
    EXPECT_EQ(second.runs(), 1);
  }
}

TEST_F(SchedulerImplTest, CancelledTasksNeverRunAndAreReleased) {
  RunCounter other;
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> held = sentinel;
  ASSERT_TRUE(scheduler_->ScheduleTask("one-shot", 5, Holding(sentinel)));
  ASSERT_TRUE(scheduler_->SchedulePeriodicTask("periodic", 5,
                                               Holding(sentinel)));
  ASSERT_TRUE(scheduler_->ScheduleTask("other", 5, other.Task()));
  sentinel.reset();
  scheduler_->CancelTask("one-shot");
  scheduler_->CancelTask("periodic");
  scheduler_->CancelTask("no such task");
  EXPECT_TRUE(held.expired());
  Advance(5);
  other.WaitForRuns(1);  // the cancels touched no other task
}

TEST_F(SchedulerImplTest, TasksMayScheduleAndCancelTheirOwnName) {
  // A periodic task that cancels itself runs once.
  RunCounter periodic;
  ASSERT_TRUE(scheduler_->SchedulePeriodicTask("self", 1, [&] {
    periodic.Task()();
    scheduler_->CancelTask("self");
  }));
  // A one-shot task that schedules its own name makes a new entry.
  RunCounter chain;
  std::function<void()> link = [&] {
    chain.Task()();
    if (chain.runs() < 3) scheduler_->ScheduleTask("chain", 0, link);
  };
  ASSERT_TRUE(scheduler_->ScheduleTask("chain", 0, link));
  chain.WaitForRuns(3);
  Advance(1);
  periodic.WaitForRuns(1);
  Advance(10);
  Drain();
  EXPECT_EQ(periodic.runs(), 1);
  EXPECT_EQ(chain.runs(), 3);
}

TEST_F(SchedulerImplTest, OtherThreadsNeverWaitForARunningTask) {
  absl::Notification started, release;
  RunCounter long_runs, other;
  ASSERT_TRUE(scheduler_->SchedulePeriodicTask("long", 1, [&] {
    long_runs.Task()();
    started.Notify();
    release.WaitForNotification();
  }));
  Advance(1);
  started.WaitForNotification();
  // Both would block for good if they waited for the running task.
  scheduler_->CancelTask("long");
  EXPECT_TRUE(scheduler_->ScheduleTask("other", 0, other.Task()));
  release.Notify();
  other.WaitForRuns(1);
  Advance(10);
  Drain();
  EXPECT_EQ(long_runs.runs(), 1);
}

TEST_F(SchedulerImplTest, PeriodsBelowOneSecondAreRefused) {
  for (int period : {0, -1}) {
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> held = sentinel;
    EXPECT_FALSE(scheduler_->SchedulePeriodicTask("p", period,
                                                  Holding(std::move(sentinel))));
    EXPECT_TRUE(held.expired()) << period;
  }
}

TEST_F(SchedulerImplTest, StopRefusesLaterTasksAndReleasesPendingOnes) {
  RunCounter counter;
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> held = sentinel;
  ASSERT_TRUE(scheduler_->ScheduleTask("pending", 5, Holding(sentinel)));
  ASSERT_TRUE(scheduler_->SchedulePeriodicTask("periodic", 5,
                                               Holding(sentinel)));
  sentinel.reset();
  scheduler_->Stop();
  EXPECT_TRUE(held.expired());  // nothing captured outlives the stop

  auto refused = std::make_shared<int>(0);
  std::weak_ptr<int> refused_held = refused;
  EXPECT_FALSE(scheduler_->ScheduleTask("late", 0, [refused, &counter] {
    counter.Task()();
  }));
  refused.reset();
  EXPECT_TRUE(refused_held.expired());
  EXPECT_FALSE(scheduler_->SchedulePeriodicTask("late", 1, counter.Task()));
  scheduler_->Stop();  // returns at once
  Advance(100);
  scheduler_.reset();
  EXPECT_EQ(counter.runs(), 0);
}

TEST_F(SchedulerImplTest, FunctionsAreDestroyedOutsideTheLock) {
  // Each captured object calls the scheduler from its destructor, which
  // would deadlock if the scheduler's lock were held.
  RunCounter reentered;
  auto reenter = [&](const std::string& name) {
    return std::make_shared<OnDestruction>([this, &reentered, name] {
      scheduler_->CancelTask("nothing");
      if (scheduler_->ScheduleTask(name, 0, reentered.Task())) return;
      reentered.Task()();  // refused after the stop: count it here
    });
  };
  auto holding = [](std::shared_ptr<OnDestruction> object) {
    return [object] {};
  };
  // Replaced, cancelled and run (a one-shot's function is destroyed after
  // its run).
  ASSERT_TRUE(scheduler_->ScheduleTask("a", 5, holding(reenter("r1"))));
  ASSERT_TRUE(scheduler_->ScheduleTask("a", 5, [] {}));
  ASSERT_TRUE(scheduler_->ScheduleTask("b", 5, holding(reenter("r2"))));
  scheduler_->CancelTask("b");
  ASSERT_TRUE(scheduler_->ScheduleTask("c", 0, holding(reenter("r3"))));
  reentered.WaitForRuns(3);
  // Released by the stop, and refused after it.
  ASSERT_TRUE(scheduler_->ScheduleTask("d", 5, holding(reenter("r4"))));
  scheduler_->Stop();
  EXPECT_FALSE(scheduler_->ScheduleTask("e", 0, holding(reenter("r5"))));
  EXPECT_EQ(reentered.runs(), 5);
}

TEST_F(SchedulerImplTest, StopWaitsForTheRunningBatchAndDropsTheRest) {
  absl::Notification started, release;
  bool finished = false;  // written by the worker, read after the join
  ASSERT_TRUE(scheduler_->ScheduleTask("long", 0, [&] {
    started.Notify();
    release.WaitForNotification();
    finished = true;
  }));
  started.WaitForNotification();
  RunCounter later;
  ASSERT_TRUE(scheduler_->ScheduleTask("later", 0, later.Task()));
  std::thread releaser([&] {
    // Stop sets its flag before it joins: once scheduling fails, the stop
    // has begun, and only then may the task end.
    while (scheduler_->ScheduleTask("probe", 3600, [] {})) {
    }
    release.Notify();
  });
  scheduler_->Stop();
  EXPECT_TRUE(finished);
  releaser.join();
  scheduler_.reset();
  EXPECT_EQ(later.runs(), 0);
}

TEST_F(SchedulerImplTest, StopFromATaskDoesNotJoinItsOwnThread) {
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> held = sentinel;
  ASSERT_TRUE(scheduler_->ScheduleTask("pending", 50, Holding(sentinel)));
  sentinel.reset();
  absl::Notification stopped;
  bool refused_after_stop = false;
  ASSERT_TRUE(scheduler_->ScheduleTask("stopper", 0, [&] {
    scheduler_->Stop();
    refused_after_stop = !scheduler_->ScheduleTask("x", 0, [] {});
    stopped.Notify();
  }));
  stopped.WaitForNotification();
  EXPECT_TRUE(refused_after_stop);
  EXPECT_TRUE(held.expired());
  scheduler_.reset();  // joins the worker, which ended after its batch
}

TEST_F(SchedulerImplTest, StopFromATaskDropsTheRestOfItsBatch) {
  // Both due in the same pass; whichever runs first stops the scheduler, as
  // a host freeing its client from a completion does.
  RunCounter runs;
  absl::Notification stopped;
  auto stop = [&] {
    runs.Task()();
    scheduler_->Stop();
    if (!stopped.HasBeenNotified()) stopped.Notify();
  };
  ASSERT_TRUE(scheduler_->ScheduleTask("a", 10, stop));
  ASSERT_TRUE(scheduler_->ScheduleTask("b", 10, stop));
  Advance(10);
  stopped.WaitForNotification();
  scheduler_.reset();  // joins the worker
  EXPECT_EQ(runs.runs(), 1);
}

TEST(SchedulerImplLifetimeTest, ATaskMayDropTheLastReference) {
  // On the real clock: the worker may still be ending when the test is done.
  auto created = SchedulerImpl::Create();
  ASSERT_TRUE(created.ok()) << created.status();
  auto owner = std::make_shared<std::shared_ptr<SchedulerImpl>>(
      std::move(*created));
  SchedulerImpl* scheduler = owner->get();

  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> held = sentinel;
  ASSERT_TRUE(scheduler->ScheduleTask("pending", 3600, Holding(sentinel)));
  sentinel.reset();
  absl::Notification destroyed;
  ASSERT_TRUE(scheduler->ScheduleTask("last", 0, [owner, &destroyed] {
    owner->reset();  // destroys the scheduler on its own worker
    destroyed.Notify();
  }));
  destroyed.WaitForNotification();
  EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace components
}  // namespace portablevantarel
