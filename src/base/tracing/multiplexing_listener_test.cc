// Tests of the multiplexing listener: fan-out, add and remove, and the
// rebalancing of a deep tree with its warnings.
#include "base/tracing/multiplexing_listener.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/strings/match.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_test_sink.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace murvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Appends its id to a shared list for every event.
class IdListener : public TraceEventListener {
 public:
  IdListener(int id, std::vector<int>* seen) : id_(id), seen_(seen) {}
  void OnTraceEvent(const TraceEvent&) override { seen_->push_back(id_); }

 private:
  const int id_;
  std::vector<int>* const seen_;
};

class MultiplexingListenerTest : public ::testing::Test {
 protected:
  std::shared_ptr<IdListener> Make(int id) {
    return std::make_shared<IdListener>(id, &seen_);
  }
  std::vector<int> Fire(MultiplexingListener& m) {
    seen_.clear();
    m.OnTraceEvent({TraceEvent::Type::kAnnotation, 0, "event"});
    return seen_;
  }
  static std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    for (int i = first; i <= last; ++i) ids.push_back(i);
    return ids;
  }

  std::vector<int> seen_;
};

TEST_F(MultiplexingListenerTest, AddAndRemove) {
  MultiplexingListener m;
  EXPECT_THAT(Fire(m), ElementsAre());
  std::vector<std::shared_ptr<IdListener>> listeners;
  for (int id = 1; id <= 4; ++id) {
    listeners.push_back(Make(id));
    m.Add(listeners.back());
  }
  EXPECT_THAT(Fire(m), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(m.depth(), 3);

  struct Case {
    int remove;
    bool found;
    std::vector<int> left;
  };
  const Case kCases[] = {
      {2, true, {1, 3, 4}},  // inside the tree
      {4, true, {1, 3}},     // the newest
      {2, false, {1, 3}},    // already gone
      {1, true, {3}},        // the oldest
      {3, true, {}},         // the last
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(m.Remove(listeners[c.remove - 1].get()), c.found) << c.remove;
    EXPECT_EQ(Fire(m), c.left) << c.remove;
  }
  EXPECT_EQ(m.size(), 0u);
  m.Add(listeners[0]);
  EXPECT_THAT(Fire(m), ElementsAre(1));
}

TEST_F(MultiplexingListenerTest, RebalancesWhenANewNodeIsTooDeep) {
  MultiplexingListener m;
  // The n-th listener's node has a child of depth n - 2, so the 27th is the
  // first whose deeper child reaches the maximum depth.
  for (int id = 1; id <= 26; ++id) m.Add(Make(id));
  EXPECT_EQ(m.depth(), 25);
  m.Add(Make(27));
  EXPECT_EQ(m.depth(), 5);  // ceil(log2(27))
  EXPECT_EQ(Fire(m), Range(1, 27));
  m.Add(Make(28));
  EXPECT_EQ(m.depth(), 6);
  EXPECT_EQ(Fire(m), Range(1, 28));
}

TEST_F(MultiplexingListenerTest, RebalanceKeepsTheNewestUpToTheCap) {
  MultiplexingListener m(/*max_listeners=*/10);
  for (int id = 1; id <= 26; ++id) m.Add(Make(id));
  EXPECT_EQ(m.size(), 26u);  // the cap applies only when rebalancing
  m.Add(Make(27));
  EXPECT_EQ(Fire(m), Range(18, 27));
  EXPECT_EQ(m.depth(), 4);
}

// Adds 100 listeners under a cap of 30 (rebalancing at the 27th, 48th, 69th
// and 90th) and ends the process with 10 times the number of depth warnings
// plus the number of listener-count warnings.
[[noreturn]] void AddManyAndExitWithWarningCounts() {
  kest::testing::CapturingSink sink;
  absl::AddLogSink(&sink);
  std::vector<int> seen;
  MultiplexingListener m(/*max_listeners=*/30);
  for (int id = 0; id < 100; ++id) {
    m.Add(std::make_shared<IdListener>(id, &seen));
  }
  absl::RemoveLogSink(&sink);
  int depth_warnings = 0;
  int count_warnings = 0;
  for (const absl::LogEntry& e : sink.entries()) {
    if (e.log_severity() != absl::LogSeverity::kWarning) continue;
    const absl::string_view text = e.text_message();
    if (absl::StartsWith(text,
                         "Depth exceeding maximum depth of 25. Auto "
                         "rebalancing multiplexer @") &&
        absl::StrContains(text, "Stack trace:\n")) {
      ++depth_warnings;
    }
    if (absl::StartsWith(text, "Maximum number of listeners ") &&
        absl::StrContains(text, " exceeds maximum of 30")) {
      ++count_warnings;
    }
  }
  std::exit(depth_warnings * 10 + count_warnings);
}

// The once-per-10-seconds limit is process-wide, so it is counted in a
// fresh process: "threadsafe" death tests run the test in a newly started
// copy of this program rather than a fork that inherits earlier warnings.
TEST_F(MultiplexingListenerTest, WarningsAtMostOncePerTenSeconds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AddManyAndExitWithWarningCounts(), ::testing::ExitedWithCode(11),
              "");
}

}  // namespace
}  // namespace murvo
