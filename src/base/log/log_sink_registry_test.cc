// Registering and removing sinks, also from inside Send and while other
// threads log.
#include "base/log/log_sink_registry.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/log/log.h"
#include "base/log/log_test_sink.h"
#include "gtest/gtest.h"

namespace {

using ::kest::testing::CapturingSink;

TEST(LogSinkRegistryTest, RemovedSinkGetsNoMoreEntries) {
  CapturingSink sink;
  absl::AddLogSink(&sink);
  LOG(INFO) << "one";
  absl::RemoveLogSink(&sink);
  LOG(INFO) << "two";
  ASSERT_EQ(sink.entries().size(), 1u);
  EXPECT_EQ(sink.entries()[0].text_message(), "one");
}

TEST(LogSinkRegistryTest, FlushLogSinksFlushesEachSink) {
  CapturingSink first, second;
  absl::AddLogSink(&first);
  absl::AddLogSink(&second);
  absl::FlushLogSinks();
  absl::RemoveLogSink(&first);
  absl::RemoveLogSink(&second);
  EXPECT_EQ(first.flushes(), 1);
  EXPECT_EQ(second.flushes(), 1);
}

// Send may change the registry: no lock of the registry is held around it.
TEST(LogSinkRegistryTest, SendMayAddAndRemoveSinks) {
  CapturingSink added;
  struct ChangingSink : absl::LogSink {
    explicit ChangingSink(absl::LogSink* other) : other(other) {}
    void Send(const absl::LogEntry&) override {
      ++sends;
      absl::AddLogSink(other);
      absl::RemoveLogSink(this);
    }
    absl::LogSink* other;
    int sends = 0;
  } changing(&added);
  absl::AddLogSink(&changing);
  LOG(INFO) << "first";
  LOG(INFO) << "second";
  absl::RemoveLogSink(&added);
  EXPECT_EQ(changing.sends, 1);
  // Added while "first" was being delivered: it may or may not see "first",
  // but it sees "second".
  ASSERT_FALSE(added.entries().empty());
  EXPECT_EQ(added.entries().back().text_message(), "second");
}

TEST(LogSinkRegistryDeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CapturingSink sink;
  EXPECT_DEATH(absl::RemoveLogSink(&sink), "Mismatched log sink being removed");
  EXPECT_DEATH(
      {
        absl::AddLogSink(&sink);
        absl::AddLogSink(&sink);
      },
      "Duplicate log sinks are not supported");
}

// After RemoveLogSink returns, no call of the sink runs or starts, even while
// other threads keep logging.
TEST(LogSinkRegistryTest, ConcurrentLoggingWhileSinksComeAndGo) {
  struct GuardedSink : absl::LogSink {
    void Send(const absl::LogEntry&) override {
      if (removed.load()) late_calls.fetch_add(1);
      calls.fetch_add(1);
    }
    std::atomic<bool> removed{false};
    std::atomic<int> late_calls{0};
    std::atomic<int> calls{0};
  };
  CapturingSink steady;
  absl::AddLogSink(&steady);
  ::testing::internal::CaptureStderr();  // keeps the suite's output readable

  constexpr int kThreads = 4;
  constexpr int kEntriesPerThread = 100;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kEntriesPerThread; ++i) LOG(INFO) << "entry " << i;
    });
  }
  go.store(true);
  std::vector<GuardedSink> sinks(20);
  for (GuardedSink& sink : sinks) {
    absl::AddLogSink(&sink);
    LOG(INFO) << "from the changing thread";
    absl::RemoveLogSink(&sink);
    sink.removed.store(true);
  }
  for (std::thread& thread : threads) thread.join();

  ::testing::internal::GetCapturedStderr();
  absl::RemoveLogSink(&steady);
  for (const GuardedSink& sink : sinks) {
    EXPECT_EQ(sink.late_calls.load(), 0);
    EXPECT_GE(sink.calls.load(), 1);  // at least its own thread's entry
  }
  EXPECT_EQ(steady.entries().size(),
            static_cast<std::size_t>(kThreads * kEntriesPerThread + 20));
}

}  // namespace
