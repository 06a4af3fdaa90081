// The queue's containers and keys, and the per-code rate limiter.
#include "metrics/queue/metrics_queue.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "aggregation/proto/kll_quantiles.pb.h"
#include "gtest/gtest.h"
#include "metrics/queue/metric_key.h"
#include "metrics/queue/rate_limiter.h"

namespace kest::games::metricsrecorder {
namespace {

// Runs a real MetricsQueue through its add operations and checks the resulting entries, then runs
// RateLimiter against a callback that records its reports. Small helpers build the details,
// statistics messages and duration records that the tests feed in. The limiter tests share a
// fixture: Limiter() writes the options and hands over add_, which appends to reports_, so a test
// reads there what was reported for the items it saw dropped.
RecordDetails Package(const char* name) {
  RecordDetails details;
  details.mutable_package_details()->set_package_name(name);
  return details;
}

TEST(MetricKeyTest, DetailsTakePartInHashAndEquality) {
  absl::flat_hash_map<MetricKey, int> map;
  map[MetricKey{1, 0, std::nullopt}] = 1;
  map[MetricKey{1, 0, RecordDetails()}] = 2;  // present but empty
  map[MetricKey{1, 0, Package("a")}] = 3;
  map[MetricKey{1, 0, Package("a")}] = 4;  // equal details: same entry
  map[MetricKey{1, 7, Package("a")}] = 5;
  map[MetricKey{2, 0, std::nullopt}] = 6;
  // Six assignments leave five entries, because the second one for package "a" finds the first
  // one's key and overwrites 3 with 4. Absent details, empty details and a different descriptor
  // each make a key of their own.
  EXPECT_EQ(map.size(), 5u);
  EXPECT_EQ((map[MetricKey{1, 0, Package("a")}]), 4);
}

TEST(MetricsQueueTest, HistogramsAreKeyedAndMadeFromPrototypes) {
  MetricsQueue::HistogramConfigs configs;
  // Two buckets, 0 to 10 and 10 to 20, both starting at a count of zero. Below, 3 falls in the
  // first, while 12 and 13 fall in the second.
  configs.emplace(5, Histogram({{0, 10, 0}, {10, 20, 0}}));
  MetricsQueue queue(std::move(configs));

  // No prototype: an empty histogram is made and nothing is counted.
  EXPECT_FALSE(queue.AddHistogramValue(9, 3, std::nullopt));
  // The refused value still created an entry, which is why the map has one element while the queue
  // reports itself empty with no items.
  EXPECT_EQ(queue.histograms().size(), 1u);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(queue.ItemCount(), 0);

  EXPECT_TRUE(queue.AddHistogramValue(5, 3, std::nullopt));
  EXPECT_TRUE(queue.AddHistogramValue(5, 12, Package("a")));
  EXPECT_TRUE(queue.AddHistogramValue(5, 13, Package("a")));
  EXPECT_EQ(queue.histograms().size(), 3u);
  const Histogram& with_details =
      queue.histograms().at(MetricKey{5, 0, Package("a")});
  EXPECT_EQ(with_details.buckets()[1].count, 2);
  EXPECT_FALSE(queue.IsEmpty());
  // Three histograms exist, but the one for code 9 never counted anything, so only the two for
  // code 5 are items.
  EXPECT_EQ(queue.ItemCount(), 2);

  // The copy keeps the prototypes and nothing else.
  std::unique_ptr<MetricsQueue> copy = queue.MakeEmptyCopy();
  EXPECT_TRUE(copy->histograms().empty());
  // Succeeds only because the prototype for code 5 was carried over; without one the value would
  // be refused, as it was for code 9 above.
  EXPECT_TRUE(copy->AddHistogramValue(5, 1, std::nullopt));
}

TEST(MetricsQueueTest, StatisticValuesAggregateInPlace) {
  MetricsQueue queue({});
  for (int64_t value = 0; value < 100; ++value) {
    queue.AddStatisticValue(3, value, std::nullopt);
    queue.AddStatisticValue(3, value, Package("a"));
  }
  // Two hundred values end up in two entries of 100 each, one without details and one for package
  // "a", so the item count does not grow with the number of values.
  ASSERT_EQ(queue.statistics().size(), 2u);
  EXPECT_EQ(queue.statistics().at(MetricKey{3, 0, std::nullopt}).count(), 100);
  EXPECT_EQ(queue.ItemCount(), 2);
}

// Goes through a real aggregator so that the message carries a usable sketch state, which the
// failure tests then damage one field at a time. Both results are dereferenced unchecked, so a
// failure in here ends the test program.
StatisticsProto StatisticsOf(std::vector<int64_t> values) {
  StatisticsAggregator aggregator =
      *StatisticsAggregator::Create(DefaultStatisticOptions());
  for (int64_t value : values) aggregator.AddValue(value);
  return *aggregator.ToProto();
}

TEST(MetricsQueueTest, AddStatisticsFailuresLeaveNoHalfMergedEntry) {
  MetricsQueue queue({});
  ASSERT_TRUE(queue.AddStatistics(3, StatisticsOf({1, 2}), std::nullopt).ok());
  // The first call makes the entry with two values and this one merges a third into it, giving the
  // count of 3 that the later checks rely on.
  ASSERT_TRUE(queue.AddStatistics(3, StatisticsOf({3}), std::nullopt).ok());
  EXPECT_EQ(queue.statistics().at(MetricKey{3, 0, std::nullopt}).count(), 3);

  // A state that yields no options: refused, the queue is unchanged.
  StatisticsProto no_sketch = StatisticsOf({4});
  no_sketch.clear_kll_sketch();
  EXPECT_EQ(queue.AddStatistics(3, no_sketch, std::nullopt).code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(queue.statistics().at(MetricKey{3, 0, std::nullopt}).count(), 3);
  // Code 4 has no entry yet, so this covers refusal of a new key, where the call above covered a
  // key that already exists.
  EXPECT_FALSE(queue.AddStatistics(4, no_sketch, std::nullopt).ok());
  EXPECT_EQ(queue.statistics().size(), 1u);

  // Options the sketch refuses: no entry is made.
  StatisticsProto negative_k = StatisticsOf({4});
  negative_k.mutable_kll_sketch()
      ->MutableExtension(dist_proc::aggregation::KllQuantilesStateProto::
                             kll_quantiles_state)
      ->set_k(-1);
  EXPECT_FALSE(queue.AddStatistics(5, negative_k, std::nullopt).ok());
  EXPECT_EQ(queue.statistics().size(), 1u);

  // A merge that fails after earlier ones erases the whole entry.
  StatisticsProto negative_count = StatisticsOf({4});
  negative_count.set_num_values(-1);
  EXPECT_FALSE(queue.AddStatistics(3, negative_count, std::nullopt).ok());
  // The entry held three good values from the first two merges; they go with it, so the queue ends
  // up empty instead of back at a count of 3.
  EXPECT_TRUE(queue.statistics().empty());
  EXPECT_TRUE(queue.IsEmpty());
}

// The times and sequence numbers all derive from first_number, so a merged record shows which
// input each field came from. With 3, the start is 3, the end 4, the event time 3 seconds and both
// steady values 30.
DurationRecord HighFrequency(int64_t code, std::optional<int64_t> descriptor,
                             int64_t count, int64_t first_number) {
  DurationRecord record;
  record.event_code = code;
  record.start_sequence_number = first_number;
  record.end_sequence_number = first_number + 1;
  record.count = count;
  record.event_time = absl::FromUnixSeconds(first_number);
  record.steady_start = first_number * 10;
  record.steady_end = first_number * 10;
  record.event_descriptor = descriptor;
  return record;
}

TEST(MetricsQueueTest, HighFrequencyItemsKeepTheFirstAndMoveTheEnd) {
  MetricsQueue queue({});
  queue.AddHighFrequencyEvent(HighFrequency(9, std::nullopt, 2, 1));
  queue.AddHighFrequencyEvent(HighFrequency(9, std::nullopt, 3, 3));
  // Inserting into this map could invalidate the reference. The later additions go to the
  // descriptor map, so it stays usable throughout the test.
  const DurationRecord& merged = queue.high_frequency_events().at(9);
  // The count is 2 + 3. The end number 4 and steady end 30 come from the second record, while the
  // start number, event time and steady start are still those of the first.
  EXPECT_EQ(merged.count, 5);
  EXPECT_EQ(merged.start_sequence_number, 1);
  EXPECT_EQ(merged.end_sequence_number, 4);
  EXPECT_EQ(merged.event_time, absl::FromUnixSeconds(1));
  EXPECT_EQ(merged.steady_start, 10);
  EXPECT_EQ(merged.steady_end, 30);

  queue.AddHighFrequencyDescriptorEvent(HighFrequency(4, 7, 1, 5));
  queue.AddHighFrequencyDescriptorEvent(HighFrequency(4, 7, 1, 7));
  queue.AddHighFrequencyDescriptorEvent(HighFrequency(4, 8, 1, 9));
  // Descriptor 7 was added twice and merged, descriptor 8 once, which makes two entries. With the
  // one for code 9 the queue holds three items.
  EXPECT_EQ(queue.high_frequency_descriptor_events().size(), 2u);
  EXPECT_EQ(queue.high_frequency_descriptor_events()
                .at(MetricKey{4, 7, std::nullopt})
                .count,
            2);
  EXPECT_FALSE(queue.IsEmpty());
  EXPECT_EQ(queue.ItemCount(), 3);
}

TEST(MetricsQueueDeathTest, HighFrequencyDescriptorEventNeedsADescriptor) {
  MetricsQueue queue({});
  // The failed check ends the process, so the statement runs in a child process and the pattern is
  // matched against its error output.
  EXPECT_DEATH(queue.AddHighFrequencyDescriptorEvent(
                   HighFrequency(4, std::nullopt, 1, 1)),
               "descriptor.has_value");
}

struct Report {
  int64_t code;
  int64_t descriptor;
  bool has_details;
  int64_t count;
  // Lets whole vectors of reports be compared in a single expectation, covering their number,
  // order and contents.
  bool operator==(const Report&) const = default;
};

class RateLimiterTest : public ::testing::Test {
 protected:
  // Overwrites the fixture's options on each call, so a test that needs other settings changes
  // options_ and builds its own limiter.
  RateLimiter Limiter(int64_t limit) {
    options_.max_records_per_event_code = limit;
    options_.rate_limit_exceeded_event_code = 4;
    return RateLimiter(options_, add_);
  }

  static PendingRecord Instant(int64_t code,
                               std::optional<int64_t> descriptor = {}) {
    PendingRecord record;
    record.event_code = code;
    record.event_descriptor = descriptor;
    return record;
  }

  MetricsRecorderOptions options_;
  std::vector<Report> reports_;
  // Kept in the fixture so that it outlives the limiters that tests create as locals. It captures
  // the fixture to reach reports_.
  std::function<void(int64_t, int64_t, std::optional<RecordDetails>, int64_t)>
      add_ = [this](int64_t code, int64_t descriptor,
                    std::optional<RecordDetails> details, int64_t count) {
        reports_.push_back({code, descriptor, details.has_value(), count});
      };
};

TEST_F(RateLimiterTest, KeepsTheFirstItemsOfACodeAndReportsTheRest) {
  RateLimiter limiter = Limiter(30);
  int kept = 0;
  for (int i = 0; i < 35; ++i) kept += limiter.ShouldDrop(Instant(12)) ? 0 : 1;
  EXPECT_EQ(kept, 30);
  // Items 31 to 35 are dropped, and each makes its own report with a count of 1: the report code 4
  // as the event code and the dropped code 12 as descriptor.
  EXPECT_EQ(reports_, std::vector<Report>(5, Report{4, 12, false, 1}));
  // Other codes have counts of their own.
  EXPECT_FALSE(limiter.ShouldDrop(Instant(13)));
}

TEST_F(RateLimiterTest, CountsAreSharedByAllKinds) {
  RateLimiter limiter = Limiter(2);
  EXPECT_FALSE(limiter.ShouldDrop(Instant(8)));
  EXPECT_FALSE(limiter.ShouldDrop(HighFrequency(8, std::nullopt, 1, 1)));
  // The instant record and the first duration record used up the limit of 2. The descriptor plays
  // no part in counting, so this third item of code 8 is dropped.
  EXPECT_TRUE(limiter.ShouldDrop(HighFrequency(8, 3, 1, 1)));
}

TEST_F(RateLimiterTest, DroppedReportsAboutThemselvesAreNotReportedAgain) {
  RateLimiter limiter = Limiter(1);
  EXPECT_FALSE(limiter.ShouldDrop(Instant(4, 4)));
  EXPECT_TRUE(limiter.ShouldDrop(Instant(4, 4)));
  EXPECT_TRUE(reports_.empty());
  // Only a report whose descriptor is the report code itself is dropped quietly. An item of code 4
  // with descriptor 7, or with none, is reported like any other, which gives the two reports
  // expected below.
  EXPECT_TRUE(limiter.ShouldDrop(Instant(4, 7)));
  EXPECT_TRUE(limiter.ShouldDrop(Instant(4)));
  EXPECT_EQ(reports_, std::vector<Report>(2, Report{4, 4, false, 1}));
}

TEST_F(RateLimiterTest, ZeroLimitDropsNothingAndNoCodeDropsSilently) {
  RateLimiter unlimited = Limiter(0);
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(unlimited.ShouldDrop(Instant(1)));

  options_.max_records_per_event_code = 1;
  // Without a report code the second item is still dropped, but the callback is not called.
  options_.rate_limit_exceeded_event_code.reset();
  RateLimiter silent(options_, add_);
  EXPECT_FALSE(silent.ShouldDrop(Instant(1)));
  EXPECT_TRUE(silent.ShouldDrop(Instant(1)));
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace kest::games::metricsrecorder
