// Decoding and printing of the record batches that recorders upload.
#include "tools/services/record_batch_text.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "eventlog/proto/device_experiment_ids.pb.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"
#include "metrics/proto/event_codes.pb.h"

namespace kest::services {
namespace {

using logs_proto_kest_desktop_services::DesktopServicesRecordBatch;
using logs_proto_kest_desktop_services::Record;

// "RECORDER_STARTED (2)"; "? (n)" for a code the schema does not name.
std::string CodeText(int64_t code) {
  namespace codes = kest::desktop::libraries::metrics_recorder;
  // The range is checked before the cast, because narrowing could turn an unknown code into a
  // named one: 4294967298 (2^32 + 2) would typically become 2. The && keeps the cast from running
  // on such values.
  const bool named = code >= INT32_MIN && code <= INT32_MAX &&
                     codes::OmbuEventCode_IsValid(static_cast<int>(code));
  const std::string name =
      named ? codes::OmbuEventCode_Name(static_cast<codes::OmbuEventCode>(code))
            : "?";
  // The full 64-bit code is printed, so an unnamed one can still be identified from the line.
  return absl::StrCat(name, " (", code, ")");
}

std::string RecordText(const Record& record) {
  std::string text = absl::StrCat(CodeText(record.event_code()), " at ",
                                   record.event_client_time_usec());
  // Presence is tested so that a record without details prints no braces, while one with empty
  // details prints "{}".
  if (record.has_event_details()) {
    absl::StrAppend(&text, " {", record.event_details().ShortDebugString(), "}");
  }
  return text;
}

// The experiment tokens and ids of the event, and whether the request had a
// cookie.
std::string ContextText(
    const wireless_halvern_kest_kestlog::LogRequest& request,
    const wireless_halvern_kest_kestlog::LogEvent& event) {
  std::vector<std::string> tokens;
  // An event without experiment ids yields the empty default message here, so the loop does not
  // run and the text reads "tokens []". Each token is quoted as it stands, without escaping.
  for (const std::string& token : event.experiment_ids().encrypted_blob()) {
    tokens.push_back(absl::StrCat("\"", token, "\""));
  }
  std::vector<int32_t> ids;
  experiments::skewbeam::DeviceExperimentIds device_ids;
  // The blob is itself a serialized message inside a bytes field, so it needs its own parse. When
  // it is absent or does not parse, ids stays empty and the line shows "ids []" rather than
  // failing.
  if (event.experiment_ids().has_clear_blob() &&
      device_ids.ParseFromString(event.experiment_ids().clear_blob())) {
    ids.assign(device_ids.always().begin(), device_ids.always().end());
  }
  // Like every cookie this service sees, only its size is printed.
  return absl::StrCat("tokens [", absl::StrJoin(tokens, ", "), "], ids [",
                      absl::StrJoin(ids, ", "), "], ",
                      request.has_mirrowax_cookie()
                          ? absl::StrCat("cookie of ",
                                         request.mirrowax_cookie().size(),
                                         " bytes")
                          : "no cookie");
}

}  // namespace

std::string RecordBatchLine(
    const wireless_halvern_kest_kestlog::LogRequest& request,
    const wireless_halvern_kest_kestlog::LogEvent& event) {
  DesktopServicesRecordBatch batch;
  // A failed parse ends the line here with the size alone; neither the records nor the request's
  // context are printed. The size tells the reader whether anything was sent at all.
  if (!batch.ParseFromString(event.source_extension())) {
    return absl::StrCat("batch: source extension of ",
                        event.source_extension().size(),
                        " bytes does not parse");
  }
  std::vector<std::string> records;
  // Records keep the order of the batch. They are joined with "; " below, since the text of one
  // record may contain commas.
  for (const Record& record : batch.records()) {
    records.push_back(RecordText(record));
  }
  // Session info and invariants that were not set read as default messages, so a sparse batch
  // still gives a complete line.
  return absl::StrCat(
      "batch: session ", batch.session_info().session_id(), " started ",
      batch.session_info().client_start_time_usec(), " us, invariants {",
      batch.session_invariants().ShortDebugString(), "}, ",
      batch.records_size(), " records [", absl::StrJoin(records, "; "), "], ",
      ContextText(request, event));
}

}  // namespace kest::services
