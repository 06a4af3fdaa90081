// The base recorder over a record manager that keeps every item it is
// handed: what each kind of event queues, durations, the shutdown reports,
// the session invariants, global details and the export context.
#include "metrics/recorder/metrics_recorder_base.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "base/time/simulated_clock.h"
#include "gtest/gtest.h"
#include "metrics/session/session_id_generator.h"

namespace kest::games::metricsrecorder {
namespace {

using ::logs_proto_kest_desktop_services::RecordDetails;

// Every item of one batch, as handed over.
struct ItemBatch {
  std::string session_id;
  std::vector<PendingRecord> records;
  std::vector<DurationRecord> durations;
  std::vector<DurationRecord> high_frequency;
  std::vector<PendingRecord> histograms;
  std::vector<std::pair<PendingRecord, StatisticsProto>> statistics;
  std::optional<RecordDetails> global_details;

  // What an export would send; these tests build batches directly.
  std::string SerializeAsString() const { return std::string(); }
};

// Copies each item into the batch vector for its kind, so a test can read what the recorder handed
// over instead of decoding an export.
class KeepingManager : public RecordManager<ItemBatch, RecordDetails> {
 public:
  ItemBatch CreateBatch(const Session& session) override {
    ItemBatch batch;
    batch.session_id = session.session_id();
    return batch;
  }
  void AddRecord(const PendingRecord& record, ItemBatch* batch) override {
    batch->records.push_back(record);
  }
  void AddDurationRecord(const DurationRecord& record,
                         ItemBatch* batch) override {
    batch->durations.push_back(record);
  }
  void AddHistogramRecord(const std::pair<PendingRecord, Histogram>& record,
                          ItemBatch* batch) override {
    // Only the record half of the pair is kept. The bucket counts are dropped, so a test can tell
    // that a histogram arrived and for which event, but not what it counted.
    batch->histograms.push_back(record.first);
  }
  void AddStatisticsRecord(
      const std::pair<PendingRecord, StatisticsProto>& record,
      ItemBatch* batch) override {
    batch->statistics.push_back(record);
  }
  void AddHighFrequencyRecord(const DurationRecord& record,
                              ItemBatch* batch) override {
    batch->high_frequency.push_back(record);
  }
  void AddGlobalDetails(const RecordDetails& details,
                        ItemBatch* batch) override {
    batch->global_details = details;
  }
};

// The two codes differ from each other, which lets the shutdown test tell the reports apart by
// event code alone.
MetricsRecorderOptions ShutdownReports() {
  MetricsRecorderOptions options;
  options.unfinished_duration_event_code = 5;
  options.events_remaining_on_shutdown_event_code = 6;
  return options;
}

class MetricsRecorderBaseTest : public ::testing::Test {
 protected:
  // The same simulated clock fills both clock parameters, so one AdvanceTime moves event times and
  // steady durations together. The queue gets an empty histogram configuration, which is why ended
  // durations and histogram values do not turn into histograms in these tests.
  MetricsRecorderBaseTest()
      : recorder_(std::make_unique<KeepingManager>(),
                  std::make_unique<MetricsQueue>(MetricsQueue::HistogramConfigs()),
                  std::make_unique<SessionInvariants>(), nullptr, nullptr,
                  ShutdownReports(), &clock_, &clock_,
                  std::make_unique<BaseSessionIdGenerator>()) {}

  // Declared before recorder_, which holds its address: members are built in this order and
  // destroyed in reverse, so the clock outlives the recorder.
  tarno::util::SimulatedClock clock_;
  MetricsRecorderBase<ItemBatch, RecordDetails> recorder_;
};

// Queues one event of each instant kind and checks that the batch keeps their order, with a clock
// step after the first to tell their times apart.
TEST_F(MetricsRecorderBaseTest, InstantKindsKeepTheirOrderDescriptorAndValue) {
  RecordDetails details;
  details.mutable_package_details()->set_package_name("p");
  recorder_.AddInstantEvent(10, details);
  clock_.AdvanceTime(absl::Seconds(2));
  recorder_.AddDescriptorEvent(11, 4);
  recorder_.AddMetricEvent(12, 9, details);

  std::optional<ItemBatch> batch = recorder_.BuildBatch();
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->records.size(), 3u);
  EXPECT_EQ(batch->records[0].details->package_details().package_name(), "p");
  EXPECT_EQ(batch->records[0].sequence_number, 0);  // the record index
  EXPECT_EQ(batch->records[1].event_descriptor, 4);
  // The step of two seconds came after the session began and before this event, so the offset from
  // the session start and the wall time from the epoch both show 2 s.
  EXPECT_EQ(batch->records[1].since_session_start, absl::Seconds(2));
  EXPECT_EQ(batch->records[1].event_time, absl::UnixEpoch() + absl::Seconds(2));
  EXPECT_EQ(batch->records[2].metric_value, 9);
  // A metric event carries its number in metric_value and leaves the descriptor unset, so the two
  // integers cannot be mistaken for each other.
  EXPECT_FALSE(batch->records[2].event_descriptor.has_value());
  // The first build took everything out of the queue. With nothing queued, a build gives no batch
  // at all rather than an empty one.
  EXPECT_FALSE(recorder_.BuildBatch().has_value());
}

// Two runs of one code with another event between them are merged into a single entry, whose start
// and end numbers span both runs.
TEST_F(MetricsRecorderBaseTest, HighFrequencyEventsOfACodeShareOneEntry) {
  recorder_.AddHighFrequencyEvent(9, 2);  // sequence numbers 1, 2
  recorder_.AddInstantEvent(1);           // 3
  recorder_.AddHighFrequencyEvent(9, 3);  // 4, 5
  std::optional<ItemBatch> batch = recorder_.BuildBatch();
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->high_frequency.size(), 1u);
  // The counts of both calls add up: 2 + 3 = 5.
  EXPECT_EQ(batch->high_frequency[0].count, 5);
  // Numbers 1 and 5 around the instant event's 3, as record indexes.
  EXPECT_EQ(batch->high_frequency[0].start_sequence_number, 0);
  // Indexes follow the order of the sequence numbers that mark a record or an end of an entry: 1
  // becomes 0, 3 becomes 1 and 5 becomes 2. The inner numbers 2 and 4 take no index.
  EXPECT_EQ(batch->records[0].sequence_number, 1);
  EXPECT_EQ(batch->high_frequency[0].end_sequence_number, 2);
}

// Starts three durations, then ends one, cancels one and leaves one running, to follow each
// through the batch and the shutdown report.
TEST_F(MetricsRecorderBaseTest, DurationsEndOnceAndCancelledOnesAreNotReported) {
  // Ids count up from 0 in the order of the starts and have nothing to do with the event code; the
  // later calls end and cancel by id.
  EXPECT_EQ(recorder_.StartDurationEvent(20), 0);
  EXPECT_EQ(recorder_.StartDurationEvent(21), 1);
  EXPECT_EQ(recorder_.StartDurationEvent(22), 2);
  // 1500 microseconds are 1,500,000 ns, the difference expected below between the steady end and
  // start of duration 20.
  clock_.AdvanceTime(absl::Microseconds(1500));
  EXPECT_TRUE(recorder_.EndDurationEvent(0));
  // Ending or cancelling uses up the id, so a second attempt of either kind is refused and queues
  // nothing.
  EXPECT_FALSE(recorder_.EndDurationEvent(0));
  EXPECT_FALSE(recorder_.CancelDurationEvent(0));
  EXPECT_TRUE(recorder_.CancelDurationEvent(1));
  EXPECT_FALSE(recorder_.EndDurationEvent(1));
  // A duration whose length is already known needs no start and no id. 1500 ms become
  // 1,500,000,000 ns between its steady points.
  recorder_.AddDurationEvent(23, absl::Milliseconds(1500));
  // An infinite length is clamped, so the end point stops at INT64_MAX instead of overflowing.
  recorder_.AddDurationEvent(24, absl::InfiniteDuration());

  // No histogram configuration: ended durations are queued as records.
  std::optional<ItemBatch> batch = recorder_.BuildBatch();
  ASSERT_TRUE(batch.has_value());
  // Codes 20, 23 and 24 are queued. 21 was cancelled and 22 has not ended, so neither is among
  // them.
  ASSERT_EQ(batch->durations.size(), 3u);
  EXPECT_EQ(batch->durations[0].event_code, 20);
  EXPECT_EQ(batch->durations[0].steady_end - batch->durations[0].steady_start,
            1'500'000);
  EXPECT_EQ(batch->durations[1].steady_end - batch->durations[1].steady_start,
            1'500'000'000);
  EXPECT_EQ(batch->durations[2].steady_end, INT64_MAX);
  EXPECT_TRUE(batch->histograms.empty());

  // Duration 22 is still started: reported once, and it stays started.
  recorder_.AddInstantEvent(30);
  // The instant event is queued but not yet built into a batch, so it is what the report of
  // remaining events counts. The report of unfinished durations carries the event code 22 as its
  // descriptor.
  recorder_.Shutdown();
  batch = recorder_.BuildBatch();
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->high_frequency.size(), 2u);
  // The reports are told apart by code, so the test does not depend on which of them comes first.
  for (const DurationRecord& report : batch->high_frequency) {
    if (report.event_code == 6) {
      EXPECT_EQ(report.count, 1);  // the instant event
    } else {
      EXPECT_EQ(report.event_code, 5);
      EXPECT_EQ(report.event_descriptor, 22);
      EXPECT_EQ(report.count, 1);
    }
  }
  // The shutdown report did not use up id 2, so ending it still succeeds.
  EXPECT_TRUE(recorder_.EndDurationEvent(2));
}

// Two values under one code must be folded into one aggregated record, while a histogram value
// without configured buckets must leave no trace.
TEST_F(MetricsRecorderBaseTest, StatisticValuesBecomeOneRecordPerKey) {
  recorder_.AddStatisticValue(40, 3);
  recorder_.AddStatisticValue(40, 5);
  recorder_.AddHistogramValue(41, 1);  // no buckets: not counted
  std::optional<ItemBatch> batch = recorder_.BuildBatch();
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->statistics.size(), 1u);
  EXPECT_EQ(batch->statistics[0].first.event_code, 40);
  // Both 3 and 5 went into the aggregator of code 40, so its count is 2 in one record.
  EXPECT_EQ(batch->statistics[0].second.num_values(), 2);
  EXPECT_TRUE(batch->histograms.empty());
}

// Follows the state that belongs to the recorder rather than to a single event, from the merge
// calls to the batch and the export context.
TEST_F(MetricsRecorderBaseTest, InvariantsGlobalDetailsAndContextAreKept) {
  SessionInvariants release;
  release.mutable_release()->set_version("1.2");
  SessionInvariants device;
  device.mutable_device_id()->set_duskharbor_windows_id("d");
  // Merging an empty message first shows that it does not block or clear what later merges bring.
  recorder_.MergeSessionInvariants(SessionInvariants());
  recorder_.MergeSessionInvariants(release);
  // Each message sets a different field, so finding both afterwards proves that a merge adds to
  // the earlier invariants and does not replace them.
  recorder_.MergeSessionInvariants(device);
  std::unique_ptr<SessionInvariants> invariants =
      recorder_.GetSessionInvariants();
  ASSERT_NE(invariants, nullptr);
  EXPECT_EQ(invariants->release().version(), "1.2");
  EXPECT_EQ(invariants->device_id().duskharbor_windows_id(), "d");

  // There are no global details until the first merge, and the getter shows that with null rather
  // than with an empty message.
  EXPECT_EQ(recorder_.GetGlobalDetails(), nullptr);
  RecordDetails details;
  details.set_event_descriptor(8);
  recorder_.MergeGlobalDetails(details);
  ASSERT_NE(recorder_.GetGlobalDetails(), nullptr);
  EXPECT_EQ(recorder_.GetGlobalDetails()->event_descriptor(), 8);
  recorder_.AddInstantEvent(1);
  std::optional<ItemBatch> batch = recorder_.BuildBatch();
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->global_details->event_descriptor(), 8);

  recorder_.AddTestCode(3);
  // A repeated test code is kept once, hence the size of 1 below.
  recorder_.AddTestCode(3);
  recorder_.SetMirrowaxCookie("");
  ExportContext context = recorder_.MakeExportContext();
  EXPECT_EQ(context.test_codes.size(), 1u);
  EXPECT_EQ(context.mirrowax_cookie, std::optional<std::string>(""));
  // The single instant event took number 1. Merges, test codes and the batch build took none, so
  // the next is 2.
  EXPECT_EQ(recorder_.NextSequenceNumber(), 2);
}

// A new session must get its own id and record numbering, but carry over the invariants that were
// merged before it.
TEST_F(MetricsRecorderBaseTest, NewSessionKeepsInvariantsAndNumbersAfresh) {
  SessionInvariants release;
  release.mutable_release()->set_version("1.2");
  recorder_.MergeSessionInvariants(release);
  recorder_.AddInstantEvent(1);
  // The id is held as a string of its own, because the batch it comes from is a temporary that
  // ends with this statement.
  const std::string first = recorder_.BuildBatch()->session_id;
  // No new invariants are passed, so the release checked at the end can only come from the old
  // session. The queue was emptied by the build above, so nothing is waiting to be exported first.
  recorder_.StartNewSession(nullptr, /*export_first=*/false);
  recorder_.AddInstantEvent(2);
  std::optional<ItemBatch> batch = recorder_.BuildBatch();
  ASSERT_TRUE(batch.has_value());
  EXPECT_NE(batch->session_id, first);
  // The index counter belongs to the session, so the first record of the new one is 0 again.
  EXPECT_EQ(batch->records[0].sequence_number, 0);
  EXPECT_EQ(recorder_.GetSessionInvariants()->release().version(), "1.2");
}

}  // namespace
}  // namespace kest::games::metricsrecorder
