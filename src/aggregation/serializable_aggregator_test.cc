// The default status forms of the aggregator interfaces and the lazily built
// aggregator wrapper.
#include "aggregation/serializable_aggregator.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "aggregation/aggregator.h"
#include "aggregation/weighted_aggregator.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_test_sink.h"
#include "gtest/gtest.h"

namespace dist_proc {
namespace aggregation {
namespace {

// Counts the states it absorbed; its bool forms answer as told.
class FakeAggregator final : public Aggregator<int, int, FakeAggregator> {
 public:
  void Reset() override { merged = 0; }
  bool MergeFromProto(const AggregatorStateProto& state) override {
    // Refuses before touching `merged`, so a test can turn `accept` off and still rely on the
    // earlier total.
    if (!accept) return false;
    merged += state.num_values();
    return true;
  }
  bool SerializeToProto(AggregatorStateProto* state) override {
    if (!accept) return false;
    state->set_type(SUM);
    state->set_num_values(merged);
    return true;
  }
  // A fixed, recognizable size lets the wrapper test tell the inner aggregator's share from the
  // wrapper's own bytes.
  int64_t MemoryUsage() const override { return 1000; }
  bool AddValue(const int&) override { return accept; }
  bool MergeFromAggregator(const FakeAggregator&) override { return accept; }
  AggregatorStatsProto GetStats() const override { return {}; }
  std::unique_ptr<AggregatorResultIterator<int>> GetResultIterator()
      const override {
    return nullptr;
  }
  const int& Result() override { return merged_int; }

  bool accept = true;
  int64_t merged = 0;
  int merged_int = 0;
};

// FakeAggregator reads only the count, so `n` is the amount one merge adds to its `merged` total.
AggregatorStateProto StateWithCount(int64_t n) {
  AggregatorStateProto state;
  state.set_type(SUM);
  state.set_num_values(n);
  return state;
}

TEST(SerializableAggregatorTest, DefaultStatusFormsFollowTheBoolForms) {
  FakeAggregator aggregator;
  AggregatorStateProto state = StateWithCount(1);
  EXPECT_TRUE(aggregator.MergeFromProtoStatus(state).ok());
  EXPECT_TRUE(aggregator.SerializeToProtoStatus(&state).ok());
  EXPECT_TRUE(aggregator.MergeFromAggregatorStatus(FakeAggregator()).ok());

  // Must come before the table: the three statuses are computed while `cases` is initialized, and
  // each has to see the refusing aggregator.
  aggregator.accept = false;
  const struct {
    absl::Status status;
    const char* message;
  } cases[] = {
      {aggregator.MergeFromProtoStatus(state),
       "MergeFromProto returned false; see ERROR log"},
      {aggregator.SerializeToProtoStatus(&state),
       "SerializeToProto returned false; see ERROR log"},
      {aggregator.MergeFromAggregatorStatus(FakeAggregator()),
       "MergeFromAggregator returned false; see ERROR log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.code(), absl::StatusCode::kInternal);
    // The message must name the bool form that failed, so a default status form that passes the
    // wrong operation name is caught here.
    EXPECT_EQ(c.status.message(), c.message);
  }
}

// Counts added weight; both add forms stay callable through the base.
class FakeWeighted final
    : public WeightedAggregator<int64_t, int, int, FakeWeighted> {
 public:
  void Reset() override {}
  bool MergeFromProto(const AggregatorStateProto&) override { return true; }
  bool SerializeToProto(AggregatorStateProto*) override { return true; }
  int64_t MemoryUsage() const override { return 0; }
  // An add without a weight counts as weight 1, and this call picks the two-argument overload
  // below.
  bool AddValue(const int64_t& value) override { return AddValue(value, 1); }
  bool AddValue(const int64_t&, const int& weight) override {
    // Only the weight is summed and the value is ignored, so `total` shows which weights arrived.
    total += weight;
    return true;
  }
  bool MergeFromAggregator(const FakeWeighted&) override { return true; }
  AggregatorStatsProto GetStats() const override { return {}; }
  std::unique_ptr<AggregatorResultIterator<int64_t>> GetResultIterator()
      const override {
    return nullptr;
  }
  const int& Result() override { return total; }
  int total = 0;
};

TEST(WeightedAggregatorTest, BothAddFormsReachTheConcreteClass) {
  FakeWeighted weighted;
  // The calls go through a base reference on purpose: in C++ an overload declared in a derived
  // class hides base overloads of the same name, so this checks that both forms are visible in the
  // base itself.
  WeightedAggregator<int64_t, int, int, FakeWeighted>& base = weighted;
  EXPECT_TRUE(base.AddValue(5));
  EXPECT_TRUE(base.AddValue(5, 3));
  // The plain add contributes 1 and the weighted one 3, which gives 4; a lost or misrouted call
  // would change the sum.
  EXPECT_EQ(weighted.total, 4);
  EXPECT_TRUE(base.MergeFromAggregatorStatus(FakeWeighted()).ok());
}

// Makes FakeAggregators and records them; fails while `fail` is set.
struct Factory {
  SerializableAggregatorFactory Make() {
    // The lambda captures `this`, so the Factory must outlive every aggregator that may still call
    // it. The tests declare the Factory before the wrapper, which is therefore destroyed first.
    return [this](const AggregatorStateProto& state)
               -> absl::StatusOr<std::unique_ptr<SerializableAggregator>> {
      // Counted before the `fail` check, so failed attempts show up in `calls` too.
      ++calls;
      if (fail) return absl::InvalidArgumentError("no such kind");
      auto made = std::make_unique<FakeAggregator>();
      // Fulfils the SerializableAggregatorFactory contract that the returned aggregator already
      // contains the state; the wrapper does not merge it again.
      made->MergeFromProto(state);
      // A non-owning pointer for the tests to look inside the wrapper. Ownership leaves with
      // `made`, so `last` is valid only while the wrapper keeps that inner aggregator.
      last = made.get();
      return made;
    };
  }
  int calls = 0;
  bool fail = false;
  FakeAggregator* last = nullptr;
};

TEST(LazySerializableAggregatorTest, EmptyWrapperCannotSerialize) {
  Factory factory;
  auto lazy = MakeLazySerializableAggregator(factory.Make());
  AggregatorStateProto state = StateWithCount(7);
  EXPECT_FALSE(lazy->SerializeToProto(&state));
  EXPECT_EQ(state.num_values(), 7);  // untouched
  const absl::Status status = lazy->SerializeToProtoStatus(&state);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(), "SerializeToProto returned false; see ERROR log");
  EXPECT_GT(lazy->MemoryUsage(), 0);
  // Neither serializing nor asking for the memory usage may build the inner aggregator; only a
  // merge does.
  EXPECT_EQ(factory.calls, 0);
}

TEST(LazySerializableAggregatorTest, FirstStateBuildsLaterStatesMerge) {
  Factory factory;
  auto lazy = MakeLazySerializableAggregator(factory.Make());
  // Taken while the wrapper is empty, so any later difference is the inner aggregator's 1000
  // bytes.
  const int64_t own_size = lazy->MemoryUsage();

  ASSERT_TRUE(lazy->MergeFromProto(StateWithCount(2)));
  ASSERT_TRUE(lazy->MergeFromProto(StateWithCount(3)));
  EXPECT_EQ(factory.calls, 1);
  // The 2 arrives through the factory and the 3 through the inner aggregator's own merge. A first
  // state merged twice would give 7, and a second factory call would leave only 3.
  EXPECT_EQ(factory.last->merged, 5);
  EXPECT_EQ(lazy->MemoryUsage(), own_size + 1000);

  AggregatorStateProto out;
  ASSERT_TRUE(lazy->SerializeToProtoStatus(&out).ok());
  EXPECT_EQ(out.num_values(), 5);

  // The inner aggregator's refusal comes back as the wrapper's.
  factory.last->accept = false;
  EXPECT_FALSE(lazy->MergeFromProto(StateWithCount(1)));
  EXPECT_FALSE(lazy->SerializeToProto(&out));

  // This destroys the fake behind `factory.last`, which must not be read again until the next
  // successful merge sets it.
  lazy->Reset();
  EXPECT_EQ(lazy->MemoryUsage(), own_size);
  ASSERT_TRUE(lazy->MergeFromProto(StateWithCount(4)));
  EXPECT_EQ(factory.calls, 2);
  // The new inner aggregator starts from the state with 4 alone, not from the earlier 5, and
  // accepts again because `accept` belongs to the discarded object.
  EXPECT_EQ(factory.last->merged, 4);
}

TEST(LazySerializableAggregatorTest, FailedFactoryLogsAndStaysEmpty) {
  Factory factory;
  factory.fail = true;
  auto lazy = MakeLazySerializableAggregator(factory.Make());
  kest::testing::CapturingSink sink;
  // The sink is registered only around the one merge, so other log lines stay out of the count,
  // and it is removed before `sink` goes out of scope.
  absl::AddLogSink(&sink);
  const bool merged = lazy->MergeFromProto(StateWithCount(1));
  absl::RemoveLogSink(&sink);

  EXPECT_FALSE(merged);
  const std::vector<absl::LogEntry> entries = sink.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].log_severity(), absl::LogSeverity::kError);
  EXPECT_EQ(entries[0].text_message(),
            "Error creating aggregator from proto: INVALID_ARGUMENT: no such "
            "kind");
  AggregatorStateProto out;
  // The failed build must not leave a half-made inner aggregator behind, so the wrapper still
  // behaves as empty.
  EXPECT_FALSE(lazy->SerializeToProto(&out));

  // A later state is handed to the factory again.
  factory.fail = false;
  EXPECT_TRUE(lazy->MergeFromProto(StateWithCount(1)));
  // One failed and one successful call: the wrapper does not remember the failure.
  EXPECT_EQ(factory.calls, 2);
}

}  // namespace
}  // namespace aggregation
}  // namespace dist_proc
