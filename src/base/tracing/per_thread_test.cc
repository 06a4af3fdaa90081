// Tests of per-thread slots and their destructors at thread exit.
#include "base/tracing/per_thread.h"

#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"

namespace murvo {
namespace {

using ::testing::ElementsAre;

// What the destructors did, in order.
absl::Mutex log_mu;
std::vector<std::string>& Log() ABSL_EXCLUSIVE_LOCKS_REQUIRED(log_mu) {
  // Never freed, so a destructor that records late in process exit still finds the vector.
  static auto* log = new std::vector<std::string>;
  return *log;
}
void Record(std::string what) {
  absl::MutexLock lock(&log_mu);
  Log().push_back(std::move(what));
}
std::vector<std::string> TakeLog() {
  absl::MutexLock lock(&log_mu);
  // Returns the entries and leaves an empty vector under one hold of the lock, so no entry is lost
  // or seen twice.
  return std::exchange(Log(), {});
}

// Only the addresses matter. They are static, so a pointer left in a slot stays valid until the
// thread has run its destructors.
int value_a = 1, value_b = 2, value_self = 3;

// Slots are allocated in this order, so that `lower` comes before `upper`.
int lower = -1, upper = -1, self = -1, undestroyed = -1;

void DestroyLower(void*) { Record("lower"); }
void DestroyUpper(void*) {
  Record("upper");
  // `lower` was already passed in this round: it runs in the next one.
  SetPerThreadData(lower, &value_a);
}
void DestroySelf(void* value) {
  Record("self");
  // The slot is set to null before its destructor is called, so this store survives and the next
  // round finds it.
  SetPerThreadData(self, value);  // sets itself again every round
}

class PerThreadTest : public ::testing::Test {
 protected:
  // Slots are process-wide and the interface has no way to free one, so the suite reserves its
  // four once and not in each test.
  static void SetUpTestSuite() {
    lower = AllocatePerThreadSlot(&DestroyLower);
    upper = AllocatePerThreadSlot(&DestroyUpper);
    self = AllocatePerThreadSlot(&DestroySelf);
    undestroyed = AllocatePerThreadSlot(nullptr);
    // With the order reversed, the case that sets both slots would log only upper and lower, as
    // lower would still be ahead in the same round.
    ASSERT_LT(lower, upper);
  }
  void SetUp() override { TakeLog(); }
};

TEST_F(PerThreadTest, ValuesArePerThread) {
  SetPerThreadData(undestroyed, &value_a);
  std::thread([] {
    EXPECT_EQ(GetPerThreadData(undestroyed), nullptr);
    SetPerThreadData(undestroyed, &value_b);
    EXPECT_EQ(GetPerThreadData(undestroyed), &value_b);
  }).join();
  EXPECT_EQ(GetPerThreadData(undestroyed), &value_a);
  // The main thread lives on into the later tests, so its value is cleared here.
  SetPerThreadData(undestroyed, nullptr);
}

TEST_F(PerThreadTest, GettingAValueKeepsTheLastError) {
  // Has to be non-zero, or a lookup that reset the error to 0 would go unnoticed.
  SetLastError(5);
  GetPerThreadData(undestroyed);
  EXPECT_EQ(GetLastError(), 5u);
  SetLastError(0);
}

TEST_F(PerThreadTest, DestructorsRunInRoundsAtThreadExit) {
  struct Case {
    const char* name;
    void (*body)();
    std::vector<std::string> log;
  };
  const Case kCases[] = {
      {"one slot", [] { SetPerThreadData(lower, &value_a); }, {"lower"}},
      {"a destructor sets an earlier slot",
       [] { SetPerThreadData(upper, &value_b); },
       {"upper", "lower"}},
      {"both set: each runs once, then the earlier one again",
       [] {
         // Round one runs lower, then upper, which fills lower again; round two runs lower; round
         // three finds nothing and ends the loop.
         SetPerThreadData(lower, &value_a);
         SetPerThreadData(upper, &value_b);
       },
       {"lower", "upper", "lower"}},
      {"at most four rounds",
       [] { SetPerThreadData(self, &value_self); },
       {"self", "self", "self", "self"}},
      {"no destructor", [] { SetPerThreadData(undestroyed, &value_a); }, {}},
      {"nothing set", [] {}, {}},
  };
  for (const Case& c : kCases) {
    // join returns after the thread has ended, with its detach destructors run, so the log is
    // complete when it is taken.
    std::thread(c.body).join();
    EXPECT_EQ(TakeLog(), c.log) << c.name;
  }
}

TEST_F(PerThreadTest, SlotsRunOut) {
  std::vector<int> slots;
  // Uses up the slots for the whole process, so an allocation made after this test gets -1.
  for (int slot; (slot = AllocatePerThreadSlot(nullptr)) >= 0;) {
    slots.push_back(slot);
  }
  // An upper bound only, because the suite's own slots are already taken.
  EXPECT_LE(slots.size(), static_cast<size_t>(kPerThreadSlots));
  EXPECT_EQ(AllocatePerThreadSlot(nullptr), -1);
}

}  // namespace
}  // namespace murvo
