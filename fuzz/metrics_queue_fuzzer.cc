// Record details and statistics states from outside handed to the queue, and
// the queue turned into a batch: nothing may crash, leak or read out of
// bounds, and a refused statistic leaves no half-merged entry.
//
// Input: one byte n, then n bytes of RecordDetails, then a StatisticsProto.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/time/simulated_clock.h"
#include "metrics/batch/batch_items.h"
#include "metrics/parsing/parse_message.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"
#include "metrics/proto/statistics.pb.h"
#include "metrics/queue/metrics_queue.h"
#include "metrics/queue/metrics_recorder_options.h"
#include "metrics/queue/rate_limiter.h"
#include "metrics/record_manager/desktop_record_manager.h"
#include "metrics/session/session.h"

namespace {

using kest::games::metricsrecorder::BatchItems;
using kest::games::metricsrecorder::MetricKey;
using kest::games::metricsrecorder::MetricsQueue;
using kest::games::metricsrecorder::MetricsRecorderOptions;
using kest::games::metricsrecorder::ParseMessageFromBytes;
using kest::games::metricsrecorder::PendingRecord;
using kest::games::metricsrecorder::RateLimiter;
using kest::games::metricsrecorder::RecordStamps;
using kest::games::metricsrecorder::Session;
using kest::games::metricsrecorder::SessionInvariants;
using kest::games::metricsrecorder::StatisticsProto;
using logs_proto_kest_desktop_services::DesktopServicesRecordBatch;
using logs_proto_kest_desktop_services::RecordDetails;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t details_size = std::min<size_t>(data[0], size - 1);
  RecordDetails details;
  if (!ParseMessageFromBytes(data + 1, details_size, &details)) return 0;
  StatisticsProto statistics;
  const bool parsed = ParseMessageFromBytes(
      data + 1 + details_size, size - 1 - details_size, &statistics);

  auto queue = std::make_unique<MetricsQueue>(MetricsQueue::HistogramConfigs());
  PendingRecord record;
  record.event_code = 1;
  record.sequence_number = 1;
  record.details = details;
  queue->instant_records().push_back(record);
  queue->AddHistogramValue(2, 5, details);
  queue->AddStatisticValue(3, 7, details);
  if (parsed) {
    // Twice under one key: a merge that fails the second time must take the
    // first one's entry with it.
    for (int i = 0; i < 2; ++i) {
      const bool ok = queue->AddStatistics(4, statistics, details).ok();
      if (!ok && queue->statistics().contains(MetricKey{4, 0, details})) {
        std::abort();
      }
    }
  }

  tarno::util::SimulatedClock clock;
  Session session("fuzz", absl::UnixEpoch(), 0,
                  std::make_unique<SessionInvariants>());
  int64_t next_number = 10;
  std::function<int64_t()> next = [&] { return next_number++; };
  BatchItems items = kest::games::metricsrecorder::MakeBatchItems(
      std::move(queue), RecordStamps{next, &clock, &clock, &session});
  kest::games::metricsrecorder::AssignRecordIndexes(session, items);
  MetricsRecorderOptions options;
  options.max_records_per_event_code = 30;
  options.rate_limit_exceeded_event_code = 4;
  auto report = [&](int64_t, int64_t, std::optional<RecordDetails>, int64_t) {};
  RateLimiter limiter(options, report);
  kest::desktop::libraries::metricsrecorder::RecordManager manager;
  DesktopServicesRecordBatch batch = manager.CreateBatch(session);
  kest::games::metricsrecorder::WriteBatchItems(items, limiter, manager, &batch);
  std::string bytes = batch.SerializeAsString();
  DesktopServicesRecordBatch reparsed;
  if (!reparsed.ParseFromString(bytes) || reparsed.records_size() != 1) {
    std::abort();
  }
  return 0;
}
