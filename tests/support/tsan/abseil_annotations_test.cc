// Runs abseil's synchronisation under ThreadSanitizer through the annotation
// shim: each test hands data between threads the way abseil documents, so any
// ThreadSanitizer report (which fails the process) is a missing annotation.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/synchronization/barrier.h"
#include "absl/synchronization/blocking_counter.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace {

constexpr int kRounds = 500;
// Long enough never to expire in a passing run; the timed forms are tested for
// the order they give, not for expiry.
constexpr absl::Duration kNever = absl::Minutes(5);

struct Counter {
  absl::Mutex mu;
  int value ABSL_GUARDED_BY(mu) = 0;
};

bool NonNegative(int* value) { return *value >= 0; }

// One way of taking the counter's mutex; returns the value it saw (after its
// own increment when it writes).
struct LockCase {
  const char* name;
  bool writes;
  int (*touch)(Counter&);
};

const LockCase kLockCases[] = {
    {"MutexLock", true,
     [](Counter& c) {
       absl::MutexLock lock(&c.mu);
       return ++c.value;
     }},
    {"TryLock", true,
     [](Counter& c) ABSL_NO_THREAD_SAFETY_ANALYSIS {
       while (!c.mu.TryLock()) std::this_thread::yield();
       const int seen = ++c.value;
       c.mu.Unlock();
       return seen;
     }},
    {"ReleasableMutexLockRelease", true,
     [](Counter& c) {
       absl::ReleasableMutexLock lock(&c.mu);
       const int seen = ++c.value;
       lock.Release();
       return seen;
     }},
    {"LockWhen", true,
     [](Counter& c) ABSL_NO_THREAD_SAFETY_ANALYSIS {
       c.mu.LockWhen(absl::Condition(&NonNegative, &c.value));
       const int seen = ++c.value;
       c.mu.Unlock();
       return seen;
     }},
    {"LockWhenWithTimeout", true,
     [](Counter& c) ABSL_NO_THREAD_SAFETY_ANALYSIS {
       c.mu.LockWhenWithTimeout(absl::Condition(&NonNegative, &c.value), kNever);
       const int seen = ++c.value;
       c.mu.Unlock();
       return seen;
     }},
    {"LockWhenWithDeadline", true,
     [](Counter& c) ABSL_NO_THREAD_SAFETY_ANALYSIS {
       c.mu.LockWhenWithDeadline(absl::Condition(&NonNegative, &c.value), absl::Now() + kNever);
       const int seen = ++c.value;
       c.mu.Unlock();
       return seen;
     }},
    {"ReaderMutexLock", false,
     [](Counter& c) {
       absl::ReaderMutexLock lock(&c.mu);
       return c.value;
     }},
    {"ReaderTryLock", false,
     [](Counter& c) ABSL_NO_THREAD_SAFETY_ANALYSIS {
       while (!c.mu.ReaderTryLock()) std::this_thread::yield();
       const int seen = c.value;
       c.mu.ReaderUnlock();
       return seen;
     }},
    {"ReaderLockWhen", false,
     [](Counter& c) ABSL_NO_THREAD_SAFETY_ANALYSIS {
       c.mu.ReaderLockWhen(absl::Condition(&NonNegative, &c.value));
       const int seen = c.value;
       c.mu.ReaderUnlock();
       return seen;
     }},
    {"ReaderLockWhenWithTimeout", false,
     [](Counter& c) ABSL_NO_THREAD_SAFETY_ANALYSIS {
       c.mu.ReaderLockWhenWithTimeout(absl::Condition(&NonNegative, &c.value), kNever);
       const int seen = c.value;
       c.mu.ReaderUnlock();
       return seen;
     }},
    {"ReaderLockWhenWithDeadline", false,
     [](Counter& c) ABSL_NO_THREAD_SAFETY_ANALYSIS {
       c.mu.ReaderLockWhenWithDeadline(absl::Condition(&NonNegative, &c.value),
                                       absl::Now() + kNever);
       const int seen = c.value;
       c.mu.ReaderUnlock();
       return seen;
     }},
};

class MutexTest : public testing::TestWithParam<LockCase> {};

// A writer under MutexLock and a second thread taking the mutex the case's way.
TEST_P(MutexTest, GuardsCounterAgainstWriter) {
  const LockCase& c = GetParam();
  Counter counter;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) kLockCases[0].touch(counter);
  });
  std::thread other([&] {
    int last = 0;
    for (int i = 0; i < kRounds; ++i) {
      const int seen = c.touch(counter);
      EXPECT_GE(seen, c.writes ? last + 1 : last);
      last = seen;
    }
  });
  writer.join();
  other.join();
  absl::MutexLock lock(&counter.mu);
  EXPECT_EQ(counter.value, c.writes ? 2 * kRounds : kRounds);
}

INSTANTIATE_TEST_SUITE_P(Locks, MutexTest, testing::ValuesIn(kLockCases),
                         [](const testing::TestParamInfo<LockCase>& info) {
                           return std::string(info.param.name);
                         });

// The producer writes an unguarded payload, then sets `ready` under the mutex;
// the consumer waits the case's way and reads the payload.
struct HandOff {
  absl::Mutex mu;
  absl::CondVar cv;
  bool ready ABSL_GUARDED_BY(mu) = false;
  std::string payload;
};

struct WaitCase {
  const char* name;
  void (*wait)(HandOff&);
};

const WaitCase kWaitCases[] = {
    {"CondVarWait",
     [](HandOff& h) {
       absl::MutexLock lock(&h.mu);
       while (!h.ready) h.cv.Wait(&h.mu);
     }},
    {"CondVarWaitWithTimeout",
     [](HandOff& h) {
       absl::MutexLock lock(&h.mu);
       while (!h.ready) h.cv.WaitWithTimeout(&h.mu, kNever);
     }},
    {"CondVarWaitWithDeadline",
     [](HandOff& h) {
       absl::MutexLock lock(&h.mu);
       while (!h.ready) h.cv.WaitWithDeadline(&h.mu, absl::Now() + kNever);
     }},
    {"CondVarWaitHoldingReaderLock",
     [](HandOff& h) {
       absl::ReaderMutexLock lock(&h.mu);
       while (!h.ready) h.cv.Wait(&h.mu);
     }},
    {"Await",
     [](HandOff& h) {
       absl::MutexLock lock(&h.mu);
       h.mu.Await(absl::Condition(&h.ready));
     }},
    {"AwaitWithTimeout",
     [](HandOff& h) {
       absl::MutexLock lock(&h.mu);
       h.mu.AwaitWithTimeout(absl::Condition(&h.ready), kNever);
     }},
    {"AwaitWithDeadline",
     [](HandOff& h) {
       absl::MutexLock lock(&h.mu);
       h.mu.AwaitWithDeadline(absl::Condition(&h.ready), absl::Now() + kNever);
     }},
    {"AwaitHoldingReaderLock",
     [](HandOff& h) {
       absl::ReaderMutexLock lock(&h.mu);
       h.mu.Await(absl::Condition(&h.ready));
     }},
    {"MutexLockWithCondition",
     [](HandOff& h) { absl::MutexLock lock(&h.mu, absl::Condition(&h.ready)); }},
};

class WaitTest : public testing::TestWithParam<WaitCase> {};

TEST_P(WaitTest, HandsOverPayload) {
  HandOff h;
  std::string received;
  std::thread consumer([&] {
    GetParam().wait(h);
    received = h.payload;
  });
  h.payload = "handed over";
  {
    absl::MutexLock lock(&h.mu);
    h.ready = true;
  }
  h.cv.SignalAll();
  consumer.join();
  EXPECT_EQ(received, "handed over");
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitTest, testing::ValuesIn(kWaitCases),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                           return std::string(info.param.name);
                         });

struct NotificationCase {
  const char* name;
  void (*wait)(const absl::Notification&);
};

const NotificationCase kNotificationCases[] = {
    {"WaitForNotification", [](const absl::Notification& n) { n.WaitForNotification(); }},
    {"WaitForNotificationWithTimeout",
     [](const absl::Notification& n) { EXPECT_TRUE(n.WaitForNotificationWithTimeout(kNever)); }},
    {"WaitForNotificationWithDeadline",
     [](const absl::Notification& n) {
       EXPECT_TRUE(n.WaitForNotificationWithDeadline(absl::Now() + kNever));
     }},
    // HasBeenNotified() is inline: it orders through the flag's own address.
    {"HasBeenNotified",
     [](const absl::Notification& n) {
       while (!n.HasBeenNotified()) std::this_thread::yield();
     }},
};

class NotificationTest : public testing::TestWithParam<NotificationCase> {};

TEST_P(NotificationTest, HandsOverPayload) {
  absl::Notification done;
  std::string payload;
  std::string received;
  std::thread consumer([&] {
    GetParam().wait(done);
    received = payload;
  });
  payload = "handed over";
  done.Notify();
  consumer.join();
  EXPECT_EQ(received, "handed over");
}

INSTANTIATE_TEST_SUITE_P(Notifications, NotificationTest, testing::ValuesIn(kNotificationCases),
                         [](const testing::TestParamInfo<NotificationCase>& info) {
                           return std::string(info.param.name);
                         });

constexpr int kWorkers = 3;

int Sum(const std::array<int, kWorkers>& slots) {
  int sum = 0;
  for (int slot : slots) sum += slot;
  return sum;
}

// Every worker's slot is visible to the waiter and to the last decrement.
TEST(BlockingCounterTest, OrdersEveryDecrementBeforeWaitAndLastDecrement) {
  std::array<int, kWorkers> slots{};
  std::atomic<int> last_saw{0};
  absl::BlockingCounter counter(kWorkers);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      slots[i] = i + 1;
      if (counter.DecrementCount()) last_saw.store(Sum(slots), std::memory_order_relaxed);
    });
  }
  counter.Wait();
  EXPECT_EQ(Sum(slots), 6);
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(last_saw.load(), 6);
}

// Each thread writes its slot before the barrier and reads all after it; the
// thread that Block() picks deletes the barrier.
TEST(BarrierTest, OrdersWritesBeforeBlockWithReadsAfterIt) {
  std::array<int, kWorkers> slots{};
  std::array<int, kWorkers> sums{};
  auto* barrier = new absl::Barrier(kWorkers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) {
    threads.emplace_back([&, i] {
      slots[i] = i + 1;
      if (barrier->Block()) delete barrier;
      sums[i] = Sum(slots);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sums, (std::array<int, kWorkers>{6, 6, 6}));
}

// Copies of a status (with a payload) and of a cord in several threads: each
// reads its copy and drops it, and the last one dropped is freed inside abseil.
TEST(ReferenceCountTest, LastHolderFreesWhatOtherHoldersRead) {
  constexpr int kMessage = 64;
  constexpr int kPayload = 64;
  constexpr int kCord = 300;  // copied into one flat node, not inlined
  for (int round = 0; round < 20; ++round) {
    absl::Status status = absl::InternalError(std::string(kMessage, 'm'));
    status.SetPayload("kest.test/payload", absl::Cord(std::string(kPayload, 'p')));
    absl::Cord cord(std::string(kCord, 'c'));
    std::array<size_t, kWorkers> seen{};
    std::vector<std::thread> holders;
    for (int i = 0; i < kWorkers; ++i) {
      holders.emplace_back([&seen, i, s = status, c = cord]() mutable {
        seen[i] = s.message().size() + s.GetPayload("kest.test/payload")->size() +
                  std::string(c).size() + c.TryFlat().value_or("").size();
        s = absl::OkStatus();
        c = absl::Cord();
      });
    }
    status = absl::OkStatus();
    cord = absl::Cord();
    for (std::thread& holder : holders) holder.join();
    for (size_t n : seen) EXPECT_EQ(n, size_t{kMessage + kPayload + 2 * kCord});
  }
}

// A caller that arrives while the first call runs waits in abseil's spin-lock
// wait, not on call_once's inline fast path.
TEST(CallOnceTest, CallerWaitingForRunningCallSeesItsWrites) {
  absl::once_flag once;
  int value = 0;
  std::atomic<uint32_t>* word = absl::base_internal::ControlWord(&once);
  std::thread first([&] {
    absl::call_once(once, [&] {
      value = 42;
      // Finish only once the other caller is waiting.
      while (word->load(std::memory_order_relaxed) != absl::base_internal::kOnceWaiter) {
        std::this_thread::yield();
      }
    });
  });
  while (word->load(std::memory_order_relaxed) == absl::base_internal::kOnceInit) {
    std::this_thread::yield();
  }
  absl::call_once(once, [] { ADD_FAILURE() << "second call ran"; });
  EXPECT_EQ(value, 42);
  first.join();
}

// The definitions that abseil's own libraries bind their calls to are this
// program's: the global lookup finds them first (abseil links without -Bsymbolic).
TEST(InterpositionTest, GlobalLookupFindsThisProgramsDefinitions) {
  std::ifstream list(KEST_TSAN_INTERPOSED_SYMBOLS);
  ASSERT_TRUE(list) << KEST_TSAN_INTERPOSED_SYMBOLS;
  const std::string text(std::istreambuf_iterator<char>(list), {});
  Dl_info self;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&Sum), &self), 0);
  const std::regex name(R"(_Z\w+)");
  int names = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name);
       it != std::sregex_iterator(); ++it, ++names) {
    const std::string symbol = it->str();
    void* found = dlsym(RTLD_DEFAULT, symbol.c_str());
    ASSERT_NE(found, nullptr) << symbol;
    Dl_info where;
    ASSERT_NE(dladdr(found, &where), 0) << symbol;
    EXPECT_EQ(where.dli_fbase, self.dli_fbase) << symbol << " is defined in " << where.dli_fname;
    EXPECT_NE(dlsym(RTLD_NEXT, symbol.c_str()), found) << symbol << " has no abseil definition";
  }
  EXPECT_GT(names, 0);
}

}  // namespace
