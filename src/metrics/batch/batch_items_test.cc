// Batch building from a taken queue: records made for histograms and
// statistics, the session's record indexes, and the rate limiter between
// the queue and the record manager.
#include "metrics/batch/batch_items.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/time/simulated_clock.h"
#include "gtest/gtest.h"
#include "metrics/queue/metrics_recorder_options.h"
#include "metrics/record_manager/desktop_record_manager.h"

namespace kest::games::metricsrecorder {
namespace {

using ::logs_proto_kest_desktop_services::DesktopServicesRecordBatch;

// Fills queues by hand and checks what batch building makes of them, using a simulated clock and
// one session per test. The fixture supplies the stamps, and its sequence numbers start at 20. The
// tests follow the steps in order: making the items, assigning record indexes across two batches,
// and writing through the rate limiter into a desktop batch.
class BatchItemsTest : public ::testing::Test {
 protected:
  BatchItemsTest()
      : clock_(absl::FromUnixSeconds(1000), /*steady_start=*/500),
        session_("id", absl::FromUnixSeconds(900), /*steady_start=*/200,
                 std::make_unique<SessionInvariants>()) {}

  // The stamps only refer to the callable, so a member is passed that lives as long as the
  // fixture; a lambda written here would be gone once this returns. The one simulated clock serves
  // as both wall and steady clock.
  RecordStamps Stamps() {
    return RecordStamps{next_sequence_number_, &clock_, &clock_, &session_};
  }

  static PendingRecord Instant(int64_t code, int64_t number) {
    PendingRecord record;
    record.event_code = code;
    record.sequence_number = number;
    return record;
  }

  // The count of 1 and descriptor 0 are defaults for a single event; the limiter test overwrites
  // both for its reports.
  static DurationRecord Duration(int64_t code, int64_t start, int64_t end) {
    DurationRecord record;
    record.event_code = code;
    record.start_sequence_number = start;
    record.end_sequence_number = end;
    record.count = 1;
    record.event_descriptor = 0;
    return record;
  }

  int64_t sequence_number_ = 20;
  // Post-increment hands out 20 first, then 21, and so on.
  std::function<int64_t()> next_sequence_number_ = [this] {
    return sequence_number_++;
  };
  tarno::util::SimulatedClock clock_;
  Session session_;
};

TEST_F(BatchItemsTest, HistogramsAndStatisticsWithValuesBecomeStampedRecords) {
  MetricsQueue::HistogramConfigs configs;
  // Only code 5 is configured. Values are added for codes 5 and 6 below, but just the configured
  // one is expected to yield a record.
  configs.emplace(5, Histogram({{0, 10, 0}}));
  auto queue = std::make_unique<MetricsQueue>(std::move(configs));
  RecordDetails details;
  details.set_metric_value(3);
  queue->AddHistogramValue(5, 1, details);
  queue->AddHistogramValue(6, 1, std::nullopt);  // stays flagged empty
  queue->AddStatisticValue(7, 42, std::nullopt);

  BatchItems items = MakeBatchItems(std::move(queue), Stamps());
  ASSERT_EQ(items.histogram_records.size(), 1u);
  const PendingRecord& histogram = items.histogram_records[0].first;
  EXPECT_EQ(histogram.event_code, 5);
  // Histograms are stamped before statistics, so this record takes 20 and the statistic takes 21.
  // The histogram left out for code 6 takes no number.
  EXPECT_EQ(histogram.sequence_number, 20);
  EXPECT_EQ(histogram.event_time, absl::FromUnixSeconds(1000));
  // The steady clock stands at 500 and the session started at 200, which gives 300 ns. The wall
  // clocks are 100 s apart, so a difference taken from them would fail here.
  EXPECT_EQ(histogram.since_session_start, absl::Nanoseconds(300));
  ASSERT_TRUE(histogram.details.has_value());
  EXPECT_EQ(histogram.details->metric_value(), 3);
  EXPECT_EQ(items.histogram_records[0].second.buckets()[0].count, 1);

  ASSERT_EQ(items.statistics_records.size(), 1u);
  EXPECT_EQ(items.statistics_records[0].first.sequence_number, 21);
  EXPECT_FALSE(items.statistics_records[0].first.details.has_value());
  EXPECT_EQ(items.statistics_records[0].second.num_values(), 1);
}

TEST_F(BatchItemsTest, RecordIndexesFollowSequenceNumbersAcrossBatches) {
  session_.NextRecordIndex();  // an earlier batch took index 0
  auto queue = std::make_unique<MetricsQueue>(MetricsQueue::HistogramConfigs());
  // 9 is placed before 5 on purpose: the numbers are not ascending, so index assignment has to
  // sort them.
  queue->instant_records().push_back(Instant(1, 9));
  queue->instant_records().push_back(Instant(1, 5));
  queue->duration_records().push_back(Duration(2, 3, 7));
  // Shares its end number with the first instant record.
  queue->AddHighFrequencyEvent(Duration(3, 4, 9));
  queue->AddHighFrequencyDescriptorEvent(Duration(4, 6, 8));
  queue->AddStatisticValue(7, 1, std::nullopt);  // stamped 20

  BatchItems items = MakeBatchItems(std::move(queue), Stamps());
  AssignRecordIndexes(session_, items);
  // {3, 4, 5, 6, 7, 8, 9, 20} -> 1 .. 8
  const MetricsQueue& taken = *items.queue;
  // 9 is the seventh distinct number in sorted order, and counting starts at 1 because index 0 is
  // already used.
  EXPECT_EQ(taken.instant_records()[0].sequence_number, 7);
  EXPECT_EQ(taken.instant_records()[1].sequence_number, 3);
  EXPECT_EQ(taken.duration_records()[0].start_sequence_number, 1);
  EXPECT_EQ(taken.duration_records()[0].end_sequence_number, 5);
  EXPECT_EQ(taken.high_frequency_events().at(3).start_sequence_number, 2);
  // Matches the index of the first instant record, since both fields held 9.
  EXPECT_EQ(taken.high_frequency_events().at(3).end_sequence_number, 7);
  const DurationRecord& descriptor_event =
      taken.high_frequency_descriptor_events().begin()->second;
  EXPECT_EQ(descriptor_event.start_sequence_number, 4);
  EXPECT_EQ(descriptor_event.end_sequence_number, 6);
  // Nine fields hold eight distinct numbers, so this batch uses up eight indexes, and the stamped
  // 20 gets the last of them.
  EXPECT_EQ(items.statistics_records[0].first.sequence_number, 8);

  // The next batch, instant records only, in the order they were numbered.
  auto next = std::make_unique<MetricsQueue>(MetricsQueue::HistogramConfigs());
  // Strictly ascending numbers take the direct path. The gap between 31 and 35 must not appear in
  // the indexes.
  for (int64_t number : {30, 31, 35}) {
    next->instant_records().push_back(Instant(1, number));
  }
  BatchItems later = MakeBatchItems(std::move(next), Stamps());
  AssignRecordIndexes(session_, later);
  std::vector<int64_t> indexes;
  for (const PendingRecord& record : later.queue->instant_records()) {
    indexes.push_back(record.sequence_number);
  }
  // The first batch ended at index 8, so the session continues with 9.
  EXPECT_EQ(indexes, (std::vector<int64_t>{9, 10, 11}));
}

TEST_F(BatchItemsTest, LimiterKeepsTheFirstItemsOfACodeInBatchOrder) {
  auto queue = std::make_unique<MetricsQueue>(MetricsQueue::HistogramConfigs());
  // 35 records against the limit of 30 set below, so the last five of this code are dropped.
  for (int i = 0; i < 35; ++i) {
    queue->instant_records().push_back(Instant(12, i + 1));
  }
  queue->instant_records().push_back(Instant(13, 40));
  // Start and end share the number 41, so they also share one record index.
  queue->AddHighFrequencyEvent(Duration(13, 41, 41));

  BatchItems items = MakeBatchItems(std::move(queue), Stamps());
  AssignRecordIndexes(session_, items);
  MetricsRecorderOptions options;
  options.max_records_per_event_code = 30;
  options.rate_limit_exceeded_event_code = 4;
  MetricsQueue next_queue({});
  int64_t reported = 0;
  // Stands in for the recorder's reporting: each report becomes an item of a separate queue, so
  // the queue being written out is not changed while it is walked.
  auto add_report = [&](int64_t code, int64_t descriptor,
                        std::optional<RecordDetails> details, int64_t count) {
    DurationRecord record = Duration(code, 0, 0);
    record.event_descriptor = descriptor;
    record.details = std::move(details);
    record.count = count;
    next_queue.AddHighFrequencyDescriptorEvent(std::move(record));
    ++reported;
  };
  RateLimiter limiter(options, add_report);
  desktop::libraries::metricsrecorder::RecordManager manager;
  DesktopServicesRecordBatch batch = manager.CreateBatch(session_);
  WriteBatchItems(items, limiter, manager, &batch);

  // 30 of code 12 and the one instant record of 13; high-frequency items
  // pass the limiter but the desktop manager writes none.
  ASSERT_EQ(batch.records_size(), 31);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(batch.records(i).event_code(), 12);
  EXPECT_EQ(batch.records(30).event_code(), 13);
  EXPECT_EQ(reported, 5);
  // The key joins the configured report code 4 with the limited code 12 as descriptor. Five
  // separate reports fall on this one key and add up to a count of 5.
  EXPECT_EQ(next_queue.high_frequency_descriptor_events()
                .at(MetricKey{4, 12, std::nullopt})
                .count,
            5);
}

}  // namespace
}  // namespace kest::games::metricsrecorder
