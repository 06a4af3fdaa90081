// The periodic-sync scheduler over the fake task scheduler and a small fake
// core: its seeded draws, the initial and periodic tasks, restarts, refused
// tasks and the logging of sync outcomes.
#include "config/core/scheduler/vantarel_scheduler_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/random/minimal_standard_generator.h"
#include "config/core/scheduler/initial_delay_distribution.h"
#include "config/core/testing/capturing_logger.h"
#include "config/core/testing/fake_scheduler.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

using testing::CapturingLogger;
using testing::FakeScheduler;

// Checks the periodic syncs without real waiting: a test starts them, moves the fake scheduler's
// clock by hand, and the due tasks call into the fake core, which counts each sync and keeps its
// completion. The test then runs a completion with a status of its choice and reads the captured
// log line. Further tests pin the random generator's sequence and the mapping from its values to
// delays, because the later tests rely on exact delays such as 202 seconds for seed 1. The
// fixture's scheduler, core and logger are shared by every instance a test makes.
constexpr char kInitial[] = "VantarelInitial";
// Both names are written out, not taken from the constants of VantarelSchedulerImpl, so changing a
// task name there shows up as failures here.
constexpr char kPeriodic[] = "VantarelPeriodic";

// A core that keeps the completions of SyncNowIfStale for the test to run;
// every other operation is unused here.
class FakeVantarel : public Vantarel {
 public:
  // Makes no staleness decision: each call counts as one sync, and its completion stays pending
  // until CompleteSync runs it.
  void SyncNowIfStale(SyncCallback callback) override {
    absl::MutexLock lock(&mu_);
    pending_.push_back(std::move(callback));
    ++sync_calls_;
  }
  int sync_calls() {
    absl::MutexLock lock(&mu_);
    return sync_calls_;
  }
  // Runs the oldest pending completion with `status`.
  void CompleteSync(VantarelStatus status) {
    // The completion is moved out under the lock but run after its release. absl::Mutex is not
    // reentrant, so a completion that called sync_calls() or started another sync would otherwise
    // deadlock.
    SyncCallback callback;
    {
      absl::MutexLock lock(&mu_);
      // A fatal assertion returns from this function only, which is why it must return void. It
      // keeps front() from being called on an empty vector, but the calling test goes on.
      ASSERT_FALSE(pending_.empty());
      callback = std::move(pending_.front());
      pending_.erase(pending_.begin());
    }
    callback(SyncResult{status, 0});
  }

  TimePointMicros GetLastSync() override { return last_sync_; }
  void set_last_sync(TimePointMicros t) { last_sync_ = t; }

  // From here on the overrides only make the class concrete. Those that take a callback drop it
  // without calling it, so a test must not wait for one.
  VantarelStatus Initialize() override { return Error; }
  void GetConfigurationSnapshot(const std::string&, const std::string&,
                                ConfigurationCallback) override {}
  void GetConfigurationSnapshot(const std::string&, const std::string&,
                                const std::string&,
                                ConfigurationCallback) override {}
  void GetCommittedConfiguration(const std::string&, const std::string&,
                                 ConfigurationCallback) override {}
  void CommitConfiguration(const std::string&, StatusCallback) override {}
  void RegisterPackage(std::unique_ptr<cpp_proto::RegistrationInfo>,
                       StatusCallback) override {}
  void RegisterPackageSync(std::unique_ptr<cpp_proto::RegistrationInfo>,
                           StatusCallback) override {}
  void BulkRegister(std::unique_ptr<cpp_proto::RegistrationInfos>,
                    BulkRegisterCallback) override {}
  void Unregister(std::string, StatusCallback) override {}
  void GetExperimentsForLogging(const std::string&, TokensCallback) override {}
  TokensResult GetExperimentsForLogging(const std::string&) override {
    return {Error, {}};
  }
  void GetServerTriggerTokens(TokensCallback) override {}
  TokensResult GetServerTriggerTokens() override { return {Error, {}}; }
  void EnableDebugMode(const std::string&, StatusCallback, StatusCallback,
                       StatusCallback) override {}
  void DisableDebugMode(StatusCallback) override {}
  void EnableDebugPeriodicSyncs(StatusCallback, StatusCallback,
                                StatusCallback) override {}
  void DisableDebugPeriodicSyncs() override {}
  void ForceSync(const SyncCallback&) override {}
  void ForceSync(SyncCallback&&) override {}
  std::string GetMirrowaxCookie() override { return ""; }
  void GetSerializedConfigurationSnapshot(
      const std::string&, const std::string&,
      SerializedConfigurationCallback) override {}
  void OnStorageReset() override {}

 private:
  absl::Mutex mu_;
  // In the order of the calls; CompleteSync takes from the front.
  std::vector<SyncCallback> pending_ ABSL_GUARDED_BY(mu_);
  int sync_calls_ ABSL_GUARDED_BY(mu_) = 0;
  TimePointMicros last_sync_ = TimePointMicros::min();
};

// A multiplicative generator would stay at zero forever, so a seed that reduces to 0 becomes state
// 1. With the modulus 2147483647, the seeds 0 and 2147483647 take that path, while 4294967295 is
// twice the modulus plus 1 and reduces to 1 by itself.
TEST(MinimalStandardGeneratorTest, SeedIsReducedModuloTheModulus) {
  struct Case {
    uint32_t seed;
    uint32_t state;
  } cases[] = {
      {0, 1},          {1, 1},          {42, 42},
      {2147483646, 2147483646},         {2147483647, 1},
      {2147483648u, 1}, {4294967295u, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kest::MinimalStandardGenerator(c.seed).state(), c.state)
        << c.seed;
  }
}

TEST(MinimalStandardGeneratorTest, YieldsTheMinimalStandardSequence) {
  kest::MinimalStandardGenerator generator(1);
  EXPECT_EQ(generator(), 48271u);
  // 48271 * 48271 is 2330089441, and taking off the modulus 2147483647 once leaves 182605794.
  EXPECT_EQ(generator(), 182605794u);
  EXPECT_EQ(generator(), 1291394886u);
  // Three values are drawn already and the loop draws 9996 more, so the next call gives the
  // 10000th.
  for (int i = 3; i < 9999; ++i) generator();
  EXPECT_EQ(generator(), 399268537u);  // the 10000th value

  // The largest state: the product needs more than 32 bits.
  kest::MinimalStandardGenerator largest(2147483646);
  // The largest state is -1 modulo the modulus, so its product with 48271 is congruent to -48271.
  EXPECT_EQ(largest(), 2147483647u - 48271u);
}

// Hands out fixed values, then fails the test if asked for more.
struct ScriptedGenerator {
  uint32_t operator()() {
    if (next == values.size()) {
      ADD_FAILURE() << "draw asked for more values";
      // Offset 0 is always accepted, so returning 1 ends the draw's rejection loop; a value that
      // gets rejected would make it spin forever.
      return 1;
    }
    return values[next++];
  }
  std::vector<uint32_t> values;
  size_t next = 0;
};

// The draw subtracts 1 from each value, then looks at the low 10 bits. 842 has offset 841, one
// past the last delay, so the next value, 2, gives 60 + 1. 1032 has offset 1031, whose low bits
// are 7, giving 67. 2147482625 has low bits 0 and would give 60, so only the limit check can
// reject it.
TEST(InitialDelayDistributionTest, MasksLowBitsAndRejectsOutOfRangeValues) {
  struct Case {
    const char* what;
    std::vector<uint32_t> values;
    int delay;
  } cases[] = {
      {"smallest value", {1}, 60},
      {"largest accepted low part", {841}, 900},
      {"low part 841 rejected", {842, 2}, 61},
      {"low bits only", {1025 + 7}, 67},
      // Offset 2147482623 is below the limit, but its low part is 1023.
      {"last offset below the limit", {2147482624, 11}, 70},
      {"offset at the limit rejected", {2147482625, 101}, 160},
      {"largest value rejected", {2147483646, 3}, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedGenerator generator{c.values};
    EXPECT_EQ(InitialDelayDistribution()(generator), c.delay);
    // Each scripted value must be used up, which shows that the rejections happened and that
    // nothing was drawn beyond them.
    EXPECT_EQ(generator.next, c.values.size());
  }
}

TEST(InitialDelayDistributionTest, StaysWithinTheRangeAndReachesBothEnds) {
  kest::MinimalStandardGenerator generator(7);
  const InitialDelayDistribution draw;
  // Both start outside the range on the far side, so the first draw replaces them.
  int lowest = 1000, highest = 0;
  // About 24 draws for each of the 841 delays; the fixed seed makes the outcome the same on every
  // run.
  for (int i = 0; i < 20000; ++i) {
    const int delay = draw(generator);
    lowest = std::min(lowest, delay);
    highest = std::max(highest, delay);
  }
  EXPECT_EQ(lowest, 60);
  EXPECT_EQ(highest, 900);
}

class VantarelSchedulerImplTest : public ::testing::Test {
 protected:
  std::unique_ptr<VantarelSchedulerImpl> MakeScheduler(uint32_t seed) {
    return std::make_unique<VantarelSchedulerImpl>(scheduler_, vantarel_,
                                                   logger_, seed);
  }
  // A start callback that records what it receives.
  StatusCallback Recorder(std::vector<VantarelStatus>* statuses) {
    // Holds a plain pointer, so the vector must outlive every task that could still call it.
    return [statuses](VantarelStatus status) { statuses->push_back(status); };
  }

  std::shared_ptr<FakeScheduler> scheduler_ = std::make_shared<FakeScheduler>();
  std::shared_ptr<FakeVantarel> vantarel_ = std::make_shared<FakeVantarel>();
  std::shared_ptr<CapturingLogger> logger_ =
      std::make_shared<CapturingLogger>();
};

// For seed 1 the first value, 48271, has offset 48270 with low bits 142, hence 202. The second has
// low bits 993 and is rejected; the third has 837, hence 897. Seeds 0 and 2147483647 become state
// 1 and so repeat these delays.
TEST_F(VantarelSchedulerImplTest, SeededStartsDrawFixedInitialDelays) {
  struct Case {
    uint32_t seed;
    int delays[3];
  } cases[] = {
      {1, {202, 897, 440}},
      {42, {850, 464, 738}},
      {0, {202, 897, 440}},
      {2147483647, {202, 897, 440}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    // The instances share one fake scheduler, so each first start cancels the task left by the
    // instance before it. The clock never moves here, so no task runs with a pointer to a
    // destroyed instance.
    auto periodic_syncs = MakeScheduler(c.seed);
    for (int delay : c.delays) {
      periodic_syncs->StartSyncsWithSkewbeam([](VantarelStatus) {});
      EXPECT_EQ(scheduler_->DelayOf(kInitial), delay);
      EXPECT_FALSE(scheduler_->IsPeriodic(kInitial));
    }
  }
}

TEST_F(VantarelSchedulerImplTest, InitialTaskStartsOneSyncThenEveryFourHours) {
  auto periodic_syncs = MakeScheduler(1);
  std::vector<VantarelStatus> statuses;
  // -1 cannot be a count, so it tells a callback that never ran from one that ran before any sync.
  int syncs_when_called = -1;
  periodic_syncs->StartSyncsWithSkewbeam([&](VantarelStatus status) {
    statuses.push_back(status);
    syncs_when_called = vantarel_->sync_calls();
  });
  EXPECT_EQ(scheduler_->TaskNames(), std::vector<std::string>{kInitial});

  // One second short of the 202-second delay that seed 1 draws first.
  scheduler_->AdvanceSeconds(201);
  EXPECT_TRUE(statuses.empty());
  EXPECT_EQ(vantarel_->sync_calls(), 0);

  scheduler_->AdvanceSeconds(1);
  // The callback came after the sync had started, without waiting for it.
  EXPECT_EQ(statuses, std::vector<VantarelStatus>{kOk});
  EXPECT_EQ(syncs_when_called, 1);
  EXPECT_EQ(scheduler_->TaskNames(), std::vector<std::string>{kPeriodic});
  EXPECT_TRUE(scheduler_->IsPeriodic(kPeriodic));
  // A full period is left because the periodic task was scheduled by the initial one, at second
  // 202, not by the start.
  EXPECT_EQ(scheduler_->SecondsUntil(kPeriodic), 14400);

  scheduler_->AdvanceSeconds(14399);
  EXPECT_EQ(vantarel_->sync_calls(), 1);
  scheduler_->AdvanceSeconds(1);
  EXPECT_EQ(vantarel_->sync_calls(), 2);
  scheduler_->AdvanceSeconds(2 * 14400);
  EXPECT_EQ(vantarel_->sync_calls(), 4);
  // The periodic runs only sync; the start callback is not called again.
  EXPECT_EQ(statuses.size(), 1u);
}

TEST_F(VantarelSchedulerImplTest, StartDiscardsBothPendingTasks) {
  auto periodic_syncs = MakeScheduler(1);
  std::vector<VantarelStatus> first, second, third;
  periodic_syncs->StartSyncsWithSkewbeam(Recorder(&first));
  scheduler_->AdvanceSeconds(100);
  periodic_syncs->StartSyncsWithSkewbeam(Recorder(&second));
  EXPECT_EQ(scheduler_->TaskNames(), std::vector<std::string>{kInitial});
  // The restart draws the second delay of the same generator, counted from the restart: the task
  // is due at second 997, and the first one would have run at 202.
  EXPECT_EQ(scheduler_->DelayOf(kInitial), 897);

  scheduler_->AdvanceSeconds(897);
  EXPECT_TRUE(first.empty());  // its task was replaced before it ran
  EXPECT_EQ(second, std::vector<VantarelStatus>{kOk});
  EXPECT_EQ(vantarel_->sync_calls(), 1);

  // Running: the periodic task gives way to a new initial one.
  periodic_syncs->StartSyncsWithSkewbeam(Recorder(&third));
  EXPECT_EQ(scheduler_->TaskNames(), std::vector<std::string>{kInitial});
  EXPECT_EQ(scheduler_->DelayOf(kInitial), 440);
  scheduler_->AdvanceSeconds(440);
  EXPECT_EQ(third, std::vector<VantarelStatus>{kOk});
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(vantarel_->sync_calls(), 2);
}

TEST_F(VantarelSchedulerImplTest, RefusedInitialTaskReportsErrorAtOnce) {
  auto periodic_syncs = MakeScheduler(1);
  scheduler_->RefuseAll(true);
  std::vector<VantarelStatus> statuses;
  periodic_syncs->StartSyncsWithSkewbeam(Recorder(&statuses));
  EXPECT_EQ(statuses, std::vector<VantarelStatus>{Error});
  EXPECT_TRUE(scheduler_->TaskNames().empty());
  // Longer than the largest initial delay plus six periods, so a leftover task of either kind
  // would have shown itself.
  scheduler_->AdvanceSeconds(100000);
  EXPECT_EQ(vantarel_->sync_calls(), 0);
  EXPECT_EQ(statuses.size(), 1u);
}

TEST_F(VantarelSchedulerImplTest, RefusedPeriodicTaskReportsErrorWhenInitialRuns) {
  auto periodic_syncs = MakeScheduler(1);
  scheduler_->RefuseTask(kPeriodic);
  std::vector<VantarelStatus> statuses;
  periodic_syncs->StartSyncsWithSkewbeam(Recorder(&statuses));
  // The initial task was accepted, so the start has nothing to report yet; the refusal surfaces
  // only when that task tries to schedule the periodic one.
  EXPECT_TRUE(statuses.empty());

  scheduler_->AdvanceSeconds(202);
  EXPECT_EQ(statuses, std::vector<VantarelStatus>{Error});
  EXPECT_EQ(vantarel_->sync_calls(), 1);  // the initial sync still runs
  EXPECT_TRUE(scheduler_->TaskNames().empty());
  scheduler_->AdvanceSeconds(3 * 14400);
  EXPECT_EQ(vantarel_->sync_calls(), 1);
}

TEST_F(VantarelSchedulerImplTest, OnlyAPlainErrorIsLoggedAsAnError) {
  struct Case {
    VantarelStatus status;
    int severity;
    const char* message;
  } cases[] = {
      {kOk, Logger::kInfo, "VantarelScheduler: successfully synced"},
      {Error, Logger::kError,
       "ProcessSyncResponse: error in response from Skewbeam"},
      {MirrowaxSetCookieFailedError, Logger::kInfo,
       "VantarelScheduler: successfully synced"},
      {NoData, Logger::kInfo, "VantarelScheduler: successfully synced"},
  };
  auto periodic_syncs = MakeScheduler(1);
  periodic_syncs->StartSyncsWithSkewbeam([](VantarelStatus) {});
  // Runs the initial task, whose sync supplies the pending completion for the first case.
  scheduler_->AdvanceSeconds(202);
  for (const Case& c : cases) {
    SCOPED_TRACE(VantarelStatusName(c.status));
    logger_->Clear();
    EXPECT_TRUE(logger_->lines().empty());  // nothing logged before the end
    vantarel_->CompleteSync(c.status);
    const std::vector<CapturingLogger::Line> lines = logger_->lines();
    // Must be fatal, since the lines below index the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, c.severity);
    EXPECT_EQ(lines[0].message, c.message);
    EXPECT_EQ(lines[0].file,
              "experiments/vantarel/cpp/vantarel_scheduler_impl.cc");
    // Only a nonzero line number is required, so edits to the logging code do not break the test.
    EXPECT_GT(lines[0].line, 0u);
    scheduler_->AdvanceSeconds(14400);  // the next periodic sync
  }
}

TEST_F(VantarelSchedulerImplTest, GetLastSyncPassesTheCoresTimeThrough) {
  auto periodic_syncs = MakeScheduler(1);
  const TimePointMicros times[] = {
      TimePointMicros::min(),
      TimePointMicros(std::chrono::microseconds(1700000000123456)),
  };
  for (TimePointMicros t : times) {
    vantarel_->set_last_sync(t);
    EXPECT_EQ(periodic_syncs->GetLastSync(), t);
  }
}

TEST_F(VantarelSchedulerImplTest, ConcurrentStartsLeaveOneInitialTask) {
  auto periodic_syncs = MakeScheduler(1);
  constexpr int kStartsPerThread = 50;
  auto starts = [&] {
    for (int i = 0; i < kStartsPerThread; ++i) {
      periodic_syncs->StartSyncsWithSkewbeam([](VantarelStatus) {});
    }
  };
  std::thread a(starts), b(starts);
  // Both threads must end before the checks, as they use the instance and the scheduler through
  // references.
  a.join();
  b.join();
  EXPECT_EQ(scheduler_->TaskNames(), std::vector<std::string>{kInitial});
  // All 100 starts reach the scheduler, yet one task is left, because each start cancels or
  // replaces the pending one under the same name.
  EXPECT_EQ(scheduler_->schedule_calls(kInitial), 2 * kStartsPerThread);
  const int delay = scheduler_->DelayOf(kInitial);
  // Only the range is checked here; the exact sequence of delays is pinned by the seeded test
  // above.
  EXPECT_GE(delay, 60);
  EXPECT_LE(delay, 900);
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
