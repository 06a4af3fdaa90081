// The recorder exports: parse the host's bytes and strings and call the
// recorder.
#include "metrics/exports/recorder_exports.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/base/const_init.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "base/log/log.h"
#include "base/status/status.h"
#include "metrics/parsing/parse_message.h"
#include "metrics/transport/tallyrun_transport.h"

namespace {

using kest::desktop::libraries::metricsrecorder::MetricsRecorder;
using kest::desktop::libraries::metricsrecorder::ShutdownCompleteCallback;
using kest::games::metricsrecorder::ParseMessageFromBytes;
using kest::games::metricsrecorder::TallyrunTransport;
using kest::games::metricsrecorder::TransportInterface;
using logs_proto_kest_desktop_services::RecordDetails;
using logs_proto_kest_desktop_services::SessionInvariants;
using wireless_halvern_kest_kestlog::DesktopServicesClientInfo;

// Gives the host a C interface to recorders that live until the process ends. Initialisation
// parses the client info, creates a recorder, stores its pointer in a process-wide list and
// returns it as the handle for later calls. Those calls refuse a null handle first, then turn raw
// bytes or C strings into C++ values and forward them to the recorder. Messages that cannot be
// parsed are logged and never reach it.
std::string StringOrEmpty(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

// Recorders are never freed: this list keeps every one handed to the host
// reachable until the process ends.
void KeepUntilTheProcessEnds(MetricsRecorder* recorder) {
  // Constant initialisation makes the mutex usable even before dynamic initialisers have run. It
  // guards the list against recorders being created on several threads at once.
  ABSL_CONST_INIT static absl::Mutex mu(absl::kConstInit);
  // The list sits on the heap behind a static pointer, so no destructor runs for it at exit.
  static std::vector<MetricsRecorder*>* const kept =
      new std::vector<MetricsRecorder*>;
  absl::MutexLock lock(&mu);
  kept->push_back(recorder);
}

// False, after an ERROR line naming `export_name`, for a null handle.
bool HasRecorder(const MetricsRecorder* recorder, const char* export_name) {
  if (recorder != nullptr) return true;
  LOG(ERROR) << export_name << " called without a recorder";
  return false;
}

}  // namespace

RecorderHandle* ffi_InitializeRecorder(
    int32_t log_source, const uint8_t* client_info, uint32_t client_info_size,
    ShutdownCompleteFunction on_shutdown_complete) {
  DesktopServicesClientInfo info;
  if (!ParseMessageFromBytes(client_info, client_info_size, &info)) {
    LOG(ERROR) << "Failed to parse DesktopServicesClientInfo";
    return nullptr;
  }
  ShutdownCompleteCallback callback;
  // With a null function pointer the callback stays default-constructed, so a null pointer is
  // never wrapped in it.
  if (on_shutdown_complete != nullptr) callback = on_shutdown_complete;
  absl::StatusOr<std::unique_ptr<MetricsRecorder>> recorder =
      MetricsRecorder::Create(log_source, std::move(info), std::move(callback));
  if (!recorder.ok()) {
    LOG(ERROR) << "Failed to create MetricsRecorder: "
               << util::StatusToString(recorder.status());
    return nullptr;
  }
  // From here on no smart pointer owns the recorder; the host's handle and the list entry are
  // plain pointers to it.
  MetricsRecorder* handle = recorder->release();
  KeepUntilTheProcessEnds(handle);
  return handle;
}

void ffi_SetAccessToken(RecorderHandle* recorder, const char* token) {
  if (!HasRecorder(recorder, "ffi_SetAccessToken")) return;
  // Only the event-logging transport sends a token; any other keeps none.
  std::shared_ptr<TransportInterface> transport = recorder->CurrentTransport();
  // The shared pointer keeps this transport alive during the call even if the recorder changes to
  // another one. When the cast yields null, the token is dropped without a log line.
  if (auto* tallyrun = dynamic_cast<TallyrunTransport*>(transport.get())) {
    tallyrun->SetAccessToken(StringOrEmpty(token));
  }
}

void ffi_SetMirrowaxCookie(RecorderHandle* recorder, const char* cookie) {
  if (!HasRecorder(recorder, "ffi_SetMirrowaxCookie")) return;
  recorder->SetMirrowaxCookie(StringOrEmpty(cookie));
}

void ffi_SetExperimentToken(RecorderHandle* recorder, const char* token) {
  if (!HasRecorder(recorder, "ffi_SetExperimentToken")) return;
  // A null token is still forwarded, as an argument built from one empty string.
  recorder->SetExperimentTokens({StringOrEmpty(token)});
}

void ffi_SetExtraExperimentIds(RecorderHandle* recorder, const int64_t* ids,
                               int32_t count) {
  if (!HasRecorder(recorder, "ffi_SetExtraExperimentIds")) return;
  // A count of 0 is accepted with any pointer, even null, and replaces the ids with an empty list.
  // A count of 3 with a null pointer is refused, and so is -1, which would put the end of the
  // range before its start.
  if (count < 0 || (count > 0 && ids == nullptr)) {
    LOG(ERROR) << "ffi_SetExtraExperimentIds: " << count
               << " ids cannot be read";
    return;
  }
  recorder->SetExtraExperimentIds(
      count == 0 ? std::vector<int64_t>() : std::vector<int64_t>(ids, ids + count));
}

void ffi_AddInstantEvent(RecorderHandle* recorder, int64_t event_code,
                         const uint8_t* details, uint32_t details_size) {
  if (!HasRecorder(recorder, "ffi_AddInstantEvent")) return;
  // Constructed in place so that the parser has a message to write into; dereferencing an empty
  // optional would be undefined. Details that parse as an empty message therefore reach the
  // recorder as present, not as absent.
  std::optional<RecordDetails> parsed(std::in_place);
  if (!ParseMessageFromBytes(details, details_size, &*parsed)) {
    LOG(ERROR) << "Failed to parse RecordDetails";
    return;
  }
  recorder->AddInstantEvent(event_code, std::move(parsed));
}

void ffi_ShutdownRecorder(RecorderHandle* recorder) {
  if (!HasRecorder(recorder, "ffi_ShutdownRecorder")) return;
  // The recorder is not freed here, so the handle still points to a live object afterwards.
  recorder->Shutdown();
}

// False covers both a null handle and bytes that do not parse; only the log line tells them apart.
// Parsing goes into a local message first, so a failed parse leaves the session's invariants
// untouched.
bool ffi_MergeSessionInvariants(RecorderHandle* recorder,
                                const uint8_t* invariants,
                                uint32_t invariants_size) {
  if (!HasRecorder(recorder, "ffi_MergeSessionInvariants")) return false;
  SessionInvariants parsed;
  if (!ParseMessageFromBytes(invariants, invariants_size, &parsed)) {
    LOG(ERROR) << "Failed to parse SessionInvariants";
    return false;
  }
  recorder->MergeSessionInvariants(parsed);
  return true;
}
