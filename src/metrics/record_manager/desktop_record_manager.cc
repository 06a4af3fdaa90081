// The desktop record manager: session data and instant records.
#include "metrics/record_manager/desktop_record_manager.h"

#include <utility>

#include "absl/time/time.h"

namespace kest::desktop::libraries::metricsrecorder {

using games::metricsrecorder::DurationRecord;
using games::metricsrecorder::Histogram;
using games::metricsrecorder::PendingRecord;
using games::metricsrecorder::Session;
using games::metricsrecorder::StatisticsProto;
using logs_proto_kest_desktop_services::Record;

// Builds one batch message per session: CreateBatch fills in the session's fields, and the add
// methods then append to that same batch, so records stand in call order. AddRecord writes the
// record's own descriptor and metric value first and merges the details over them, while
// AddTakenRecord moves the details in first and fills only the gaps. Both start from
// AddCodeAndTime and must give the same batch, so a change to one needs the matching change in the
// other.
DesktopServicesRecordBatch RecordManager::CreateBatch(const Session& session) {
  DesktopServicesRecordBatch batch;
  auto* info = batch.mutable_session_info();
  info->set_session_id(session.session_id());
  info->set_client_start_time_usec(absl::ToUnixMicros(session.start_time()));
  // An invariants message with no field set serializes to 0 bytes and is left out like a missing
  // one.
  if (session.has_invariants() && session.invariants()->ByteSizeLong() != 0) {
    *batch.mutable_session_invariants() = *session.invariants();
  }
  return batch;
}

namespace {

Record* AddCodeAndTime(const PendingRecord& record,
                       DesktopServicesRecordBatch* batch) {
  Record* out = batch->add_records();
  out->set_event_client_time_usec(absl::ToUnixMicros(record.event_time));
  out->set_event_code(record.event_code);
  return out;
}

}  // namespace

void RecordManager::AddRecord(const PendingRecord& record,
                              DesktopServicesRecordBatch* batch) {
  Record* out = AddCodeAndTime(record, batch);
  // mutable_event_details creates the submessage, so it is called only inside these branches;
  // outside them, a bare record would carry an empty event_details.
  if (record.event_descriptor.has_value()) {
    out->mutable_event_details()->set_event_descriptor(*record.event_descriptor);
  }
  if (record.metric_value.has_value()) {
    out->mutable_event_details()->set_metric_value(*record.metric_value);
  }
  if (record.details.has_value()) {
    // Merging overwrites just the fields that the details have set: descriptor 3 and metric value
    // 0 under details with descriptor 7 give 7 and 0.
    out->mutable_event_details()->MergeFrom(*record.details);
  }
}

void RecordManager::AddTakenRecord(PendingRecord&& record,
                                   DesktopServicesRecordBatch* batch) {
  if (!record.details.has_value()) {
    AddRecord(record, batch);
    return;
  }
  // Taking the details over and then filling in the descriptor and metric
  // value they lack gives what merging them over those two would.
  Record* out = AddCodeAndTime(record, batch);
  RecordDetails* details = out->mutable_event_details();
  *details = std::move(*record.details);
  // Tests presence, not value: a descriptor of 0 set in the details still wins.
  if (record.event_descriptor.has_value() && !details->has_event_descriptor()) {
    details->set_event_descriptor(*record.event_descriptor);
  }
  if (record.metric_value.has_value() && !details->has_metric_value()) {
    details->set_metric_value(*record.metric_value);
  }
}

// This and the empty bodies below override pure virtual methods, so the class needs them to be
// instantiable.
void RecordManager::AddDurationRecord(const DurationRecord&,
                                      DesktopServicesRecordBatch*) {}

void RecordManager::AddHistogramRecord(const std::pair<PendingRecord, Histogram>&,
                                       DesktopServicesRecordBatch*) {}

void RecordManager::AddStatisticsRecord(
    const std::pair<PendingRecord, StatisticsProto>&,
    DesktopServicesRecordBatch*) {}

void RecordManager::AddHighFrequencyRecord(const DurationRecord&,
                                           DesktopServicesRecordBatch*) {}

void RecordManager::AddGlobalDetails(const RecordDetails&,
                                     DesktopServicesRecordBatch*) {}

}  // namespace kest::desktop::libraries::metricsrecorder
