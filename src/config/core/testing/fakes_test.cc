// Tests of the fakes kit: the behaviour later tests rely on.
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/core/testing/fake_http_client.h"
#include "config/core/testing/fake_scheduler.h"
#include "config/core/testing/fake_storage.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The keys are picked to expose pattern matching: if "_" stood for any character, prefix "a_"
// would also return "a%b" and "ab", and ignoring case would add "A_b".
TEST(FakeStorageTest, GetKeysMatchesThePrefixByteForByte) {
  FakeStorage storage;
  for (const char* key : {"a", "a%b", "a_b", "A_b", "ab", "a_b/c", "b",
                          "a_\xff", "a\xff"}) {
    storage.Put(key, "v");
  }
  // The empty prefix lists every key, so its case fixes the order. Byte 0xff sorts after "b",
  // which puts "a\xff" behind "ab"; with signed chars it would come straight after "a".
  const struct {
    const char* prefix;
    std::vector<std::string> want;
  } kCases[] = {
      // No character of the prefix is a wildcard, and case counts.
      {"a_", {"a_b", "a_b/c", "a_\xff"}},
      {"a%", {"a%b"}},
      {"A", {"A_b"}},
      {"a\xff", {"a\xff"}},
      {"c", {}},
      // Ascending byte order, bytes compared unsigned.
      {"", {"A_b", "a", "a%b", "a_b", "a_b/c", "a_\xff", "ab", "a\xff", "b"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(storage.GetKeys(c.prefix), c.want) << c.prefix;
  }
}

TEST(FakeStorageTest, WritesAndInjectedFailures) {
  FakeStorage storage;
  EXPECT_TRUE(storage.SetAll({{"a", "1"}, {"b", "2"}}));
  // An empty batch succeeds and still counts as a write call.
  EXPECT_TRUE(storage.SetAll({}));
  EXPECT_TRUE(storage.SetAll({{"a", ""}, {"c", "3"}}));  // Empty deletes.
  EXPECT_EQ(storage.Contents(),
            (std::map<std::string, std::string>{{"b", "2"}, {"c", "3"}}));

  // Starts non-empty to show that reading an absent key succeeds and clears the output instead of
  // leaving it alone.
  std::string value = "stale";
  EXPECT_TRUE(storage.Get("absent", &value));
  EXPECT_EQ(value, "");

  storage.FailWrites(true);
  EXPECT_FALSE(storage.Set("b", "changed"));
  // Mixes a delete with an insert, so the unchanged contents below show that a failing batch
  // applies neither.
  EXPECT_FALSE(storage.SetAll({{"b", ""}, {"d", "4"}}));
  // A read failure is tied to one key: "b" stays readable, and Contents still shows "c".
  storage.FailGet("c");
  EXPECT_FALSE(storage.Get("c", &value));
  EXPECT_TRUE(storage.Get("b", &value));
  EXPECT_EQ(value, "2");
  EXPECT_EQ(storage.Contents(),
            (std::map<std::string, std::string>{{"b", "2"}, {"c", "3"}}));
  // Three successful SetAll calls plus the failed Set and SetAll; refused writes count, reads
  // don't.
  EXPECT_EQ(storage.write_calls(), 5);

  storage.ClearFailures();
  EXPECT_TRUE(storage.Get("c", &value));
  EXPECT_EQ(value, "3");
}

TEST(FakeSchedulerTest, RunsDueTasksInOrderAndReplacesByName) {
  FakeScheduler scheduler;
  std::vector<std::string> runs;
  // The label is captured by value because the task runs after this call has returned.
  auto record = [&runs](std::string what) {
    return [&runs, what] { runs.push_back(what); };
  };
  ASSERT_TRUE(scheduler.ScheduleTask("late", 10, record("late")));
  ASSERT_TRUE(scheduler.ScheduleTask("early", 3, record("early")));
  ASSERT_TRUE(scheduler.SchedulePeriodicTask("tick", 4, record("tick")));
  // Replacing discards the old delay and the old task.
  ASSERT_TRUE(scheduler.ScheduleTask("early", 5, record("early2")));
  EXPECT_EQ(scheduler.DelayOf("early"), 5);

  // From time 0, "tick" is due at 4 and 8 and "early2" at 5, while "late" waits for 10. The next
  // tick is at 12, hence 3 seconds left at time 9.
  scheduler.AdvanceSeconds(9);
  EXPECT_THAT(runs, ElementsAre("tick", "early2", "tick"));
  EXPECT_EQ(scheduler.SecondsUntil("tick"), 3);
  EXPECT_FALSE(scheduler.HasTask("early"));

  scheduler.CancelTask("tick");
  scheduler.AdvanceSeconds(100);
  EXPECT_THAT(runs, ElementsAre("tick", "early2", "tick", "late"));
  EXPECT_THAT(scheduler.TaskNames(), IsEmpty());
  EXPECT_EQ(scheduler.now_seconds(), 109);
}

TEST(FakeSchedulerTest, TasksMayRescheduleAndRefusalsAreReported) {
  FakeScheduler scheduler;
  int runs = 0;
  // The task schedules itself under its own name while it is running. One advance must also run
  // what is added on the way, so the runs fall at 1, 2 and 3 seconds.
  std::function<void()> again = [&] {
    if (++runs < 3) scheduler.ScheduleTask("again", 1, again);
  };
  ASSERT_TRUE(scheduler.ScheduleTask("again", 1, again));
  scheduler.AdvanceSeconds(10);
  EXPECT_EQ(runs, 3);

  scheduler.RefuseTask("refused");
  EXPECT_FALSE(scheduler.ScheduleTask("refused", 1, [] {}));
  EXPECT_TRUE(scheduler.ScheduleTask("other", 1, [] {}));
  // Runs the task without advancing time and uses it up, so a second call finds nothing.
  EXPECT_TRUE(scheduler.RunTask("other"));
  EXPECT_FALSE(scheduler.RunTask("other"));
  scheduler.Stop();
  EXPECT_FALSE(scheduler.SchedulePeriodicTask("other", 1, [] {}));
  // Counts the accepted call and the one refused after Stop; RunTask adds nothing.
  EXPECT_EQ(scheduler.schedule_calls("other"), 2);
}

TEST(FakeHTTPClientTest, TheTestCompletesFromAnotherThread) {
  FakeHTTPClient client;
  std::thread::id completed_on;
  int status = 0;
  std::thread poster([&] {
    client.Post(HTTPRequest("https://host/p", "body", {{"K", "V"}}),
                [&](HTTPResponse response) {
                  completed_on = std::this_thread::get_id();
                  status = response.status_code;
                });
  });
  // The post comes from another thread, so without this wait the pending count could still be 0.
  client.AwaitPosts(1);
  ASSERT_EQ(client.pending(), 1);
  EXPECT_EQ(client.requests()[0].body, "body");
  // The completion runs inside this call, on the test's own thread, which is why the thread ids
  // match below.
  EXPECT_TRUE(client.CompleteNext(503));
  poster.join();
  EXPECT_EQ(status, 503);
  EXPECT_EQ(completed_on, std::this_thread::get_id());
  EXPECT_FALSE(client.CompleteNext(200));

  client.Shutdown();
  // After Shutdown a post is neither queued nor recorded, and its completion must not run. The one
  // recorded request is the earlier post, kept after its completion.
  client.Post(HTTPRequest("u", "b", {}), [](HTTPResponse) { FAIL(); });
  EXPECT_EQ(client.pending(), 0);
  EXPECT_EQ(client.requests().size(), 1u);
}

}  // namespace
}  // namespace testing
}  // namespace vantarel
}  // namespace experiments
