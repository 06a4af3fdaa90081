// BlockingQueue on the simulated clock: time-outs measured in steady time,
// hand-off between threads, order, failure items and the closed state.
#include "config/client/blocking_queue/blocking_queue.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/match.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "base/status/status.h"
#include "base/time/simulated_clock.h"
#include "gtest/gtest.h"

namespace tarno {
namespace util {
namespace {

using Texts = std::pair<std::string, std::string>;
using Item = absl::StatusOr<Texts>;
using Queue = BlockingQueue<Item>;

// Each test gets an empty queue on a simulated clock that the test moves itself with AdvanceTime,
// so a time-out can be met to the nanosecond without real waiting. Tests that need a blocked Pop
// run it on a second thread and read its result after joining that thread.
class BlockingQueueTest : public ::testing::Test {
 protected:
  // Declared before `queue_`, which keeps a raw pointer to it: members are destroyed in reverse
  // order, so the clock outlives the queue.
  SimulatedClock clock_{absl::UnixEpoch(), /*steady_start=*/1000};
  Queue queue_{&clock_};
};

// Zero and negative time-outs skip both wait branches of Pop, so no waiter is registered with the
// clock. The message shows the time-out as passed in, -5ms rather than a value clamped to zero.
TEST_F(BlockingQueueTest, NonPositiveTimeOutFailsAtOnce) {
  struct Case {
    absl::Duration timeout;
    const char* message;
  } cases[] = {
      {absl::ZeroDuration(), "BlockingQueue Pop timed out: 0"},
      {absl::Milliseconds(-5), "BlockingQueue Pop timed out: -5ms"},
  };
  for (const Case& c : cases) {
    const Item item = queue_.Pop(c.timeout);
    EXPECT_EQ(item.status().code(), absl::StatusCode::kDeadlineExceeded);
    EXPECT_EQ(item.status().message(), c.message);
    EXPECT_EQ(clock_.NumWaiters(), 0);
  }
  EXPECT_EQ(clock_.SteadyNow(), 1000);
}

// Pop waits while steady time is below its start plus the time-out. With 250 ms, an advance of
// 249.999999 ms leaves it waiting and one more nanosecond ends it.
TEST_F(BlockingQueueTest, TimesOutWhenTheSteadyDeadlinePasses) {
  struct Case {
    absl::Duration timeout;
    const char* message;
  } cases[] = {
      {absl::Milliseconds(250), "BlockingQueue Pop timed out: 250ms"},
      {absl::Seconds(90), "BlockingQueue Pop timed out: 1m30s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    absl::Notification done;
    Item item = Texts();
    std::thread consumer([&] {
      item = queue_.Pop(c.timeout);
      done.Notify();
    });
    // Time may move only after Pop has fixed its deadline. An earlier advance would push the
    // deadline back by the same amount, and the join below would never return.
    clock_.WaitForWaiters(1);
    clock_.AdvanceTime(c.timeout - absl::Nanoseconds(1));
    // Still short of the deadline: the wait stays registered.
    clock_.WaitForWaiters(1);
    EXPECT_FALSE(done.HasBeenNotified());
    clock_.AdvanceTime(absl::Nanoseconds(1));
    consumer.join();
    EXPECT_EQ(item.status().code(), absl::StatusCode::kDeadlineExceeded);
    EXPECT_EQ(item.status().message(), c.message);
    // The one recorded location is the MakeStatus call inside Pop, hence the header and not the
    // .cc file that builds the text.
    const auto locations = ::util::GetSourceLocations(item.status());
    ASSERT_EQ(locations.size(), 1u);
    EXPECT_TRUE(absl::EndsWith(locations[0].file_name(), "blocking_queue.h"));
  }
}

TEST_F(BlockingQueueTest, ItemPushedWhileWaitingEndsTheWaitBeforeItsDeadline) {
  for (absl::Duration timeout :
       {absl::Seconds(1), absl::InfiniteDuration()}) {
    SCOPED_TRACE(absl::FormatDuration(timeout));
    const tarno::util::SteadyTimePoint start = clock_.SteadyNow();
    Item item;
    std::thread consumer([&] { item = queue_.Pop(timeout); });
    // A finite wait registers with the clock; an infinite one may take the
    // item before or after it blocks, and must return it either way.
    if (timeout != absl::InfiniteDuration()) clock_.WaitForWaiters(1);
    std::thread producer([&] { queue_.Push(Texts("token", "provider")); });
    producer.join();
    consumer.join();
    ASSERT_TRUE(item.ok()) << item.status();
    EXPECT_EQ(*item, Texts("token", "provider"));
    // Nobody advanced the clock, so the push ended the wait and not the deadline.
    EXPECT_EQ(clock_.SteadyNow(), start);
  }
}

// A pushed failure travels as an ordinary item, so a caller can tell it from the queue's own
// failures only by its status. The fourth Pop shows that the queue is then empty.
TEST_F(BlockingQueueTest, ItemsComeOutInPushOrderFailuresUnchanged) {
  queue_.Push(Texts("a", "1"));
  queue_.Push(absl::UnavailableError("provider down"));
  queue_.Push(Texts("b", "2"));

  const Item first = queue_.Pop(absl::ZeroDuration());
  const Item second = queue_.Pop(absl::ZeroDuration());
  const Item third = queue_.Pop(absl::ZeroDuration());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, Texts("a", "1"));
  EXPECT_EQ(second.status(), absl::UnavailableError("provider down"));
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, Texts("b", "2"));
  EXPECT_EQ(queue_.Pop(absl::ZeroDuration()).status().code(),
            absl::StatusCode::kDeadlineExceeded);
}

TEST_F(BlockingQueueTest, EachPushWakesOneOfSeveralWaiters) {
  constexpr int kConsumers = 3;
  std::vector<Item> items(kConsumers);
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i) {
    // Each thread writes its own element of a vector sized beforehand, so the results need no
    // lock. A consumer that starts after the pushes finds its item without waiting.
    consumers.emplace_back(
        [&, i] { items[i] = queue_.Pop(absl::InfiniteDuration()); });
  }
  for (int i = 0; i < kConsumers; ++i) {
    queue_.Push(Texts(std::to_string(i), ""));
  }
  for (std::thread& t : consumers) t.join();
  std::vector<std::string> got;
  for (const Item& item : items) {
    ASSERT_TRUE(item.ok()) << item.status();
    got.push_back(item->first);
  }
  // Which consumer gets which item depends on thread scheduling, so only the sorted set can be
  // compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2"}));
}

// Pop looks at the items before the closed flag, so the leftover comes first and CANCELLED second.
// Neither call waits, as an item or the flag already satisfies ReadyLocked.
TEST_F(BlockingQueueTest, ClosedQueueHandsOutItsItemsThenCancelled) {
  queue_.Push(Texts("left", "over"));
  queue_.Close();
  const Item left = queue_.Pop(absl::Seconds(1));
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->first, "left");
  EXPECT_EQ(queue_.Pop(absl::Seconds(1)).status(), absl::CancelledError());
  EXPECT_EQ(clock_.NumWaiters(), 0);
}

// One Close must end both kinds of wait. The flag stays set, so a Pop that starts late also
// returns CANCELLED.
TEST_F(BlockingQueueTest, CloseWakesWaitingPops) {
  Item finite;
  Item infinite;
  std::thread a([&] { finite = queue_.Pop(absl::Seconds(10)); });
  std::thread b([&] { infinite = queue_.Pop(absl::InfiniteDuration()); });
  clock_.WaitForWaiters(1);  // the finite one; the infinite one may lag
  queue_.Close();
  a.join();
  b.join();
  EXPECT_EQ(finite.status(), absl::CancelledError());
  EXPECT_EQ(infinite.status(), absl::CancelledError());
}

}  // namespace
}  // namespace util
}  // namespace tarno
