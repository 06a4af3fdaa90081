// Filling configuration-core telemetry events.
#include "config/core/telemetry/log_builder.h"

#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "config/core/telemetry/telemetry_error_codes.h"

namespace experiments {
namespace vantarel {
namespace {

using ::wireless_halvern_kest_kestlog::vantarel::ApplicationInfo;
using ::wireless_halvern_kest_kestlog::vantarel::PeriodicTaskInfo;
using ::wireless_halvern_kest_kestlog::vantarel::SkewbeamSingleSync;
using ::wireless_halvern_kest_kestlog::vantarel::SkewbeamSyncInfo;
using ::wireless_halvern_kest_kestlog::vantarel::VantarelLogEvent;

// The file name the core's log lines carry for this builder.
constexpr char kSourceFile[] = "experiments/vantarel/cpp/log_builder.cc";

// AddRegistration and AddApiError both report through here. The mutable accessor creates the error
// part, so an event for which this is not called keeps that part absent, and a second call
// overwrites the first code.
void SetErrorCode(TelemetryErrorCode code, VantarelLogEvent* event) {
  event->mutable_vantarel_api_error_info()->set_error_code(code);
}

// The single-sync error of a handled response, by the first rule that
// applies.
SkewbeamSingleSync::SingleSyncErrorType SingleSyncError(
    VantarelStatus result, const HTTPResponse& response) {
  // The body is tested before the status, so status -1 with an empty body gives RESPONSE_INVALID,
  // not NETWORK.
  if (response.body.empty()) return SkewbeamSingleSync::RESPONSE_INVALID;
  if (response.status_code == -1) return SkewbeamSingleSync::NETWORK;
  if (response.status_code == 0) return SkewbeamSingleSync::URL_INVALID;
  // The -1 and 0 tests have to stay above this one, because both values are below 200 and would
  // come out as SERVER_ERROR. 199 and 300 fail here, 200 and 299 pass.
  if (response.status_code < 200 || response.status_code > 299) {
    return SkewbeamSingleSync::SERVER_ERROR;
  }
  // Reached with a 2xx status and a non-empty body. Any other failing result, such as
  // FileWriteError, falls through to UNSET.
  if (result == MirrowaxSetCookieFailedError) {
    return SkewbeamSingleSync::SET_PSEUDONYMOUS_ID_FAILED;
  }
  return SkewbeamSingleSync::UNSET;
}

}  // namespace

LogBuilder::LogBuilder(std::shared_ptr<Logger> logger)
    : logger_(std::move(logger)) {}

void LogBuilder::AddSyncRequest(int32_t client_type,
                                absl::string_view package_name,
                                VantarelStatus request_status,
                                FetchReason fetch_reason,
                                VantarelLogEvent* event) const {
  // The reason is stored twice. AddSyncResponse later reads the copy in the sync part to decide
  // whether this was a periodic task.
  event->mutable_application_info()->set_fetch_reason(fetch_reason);

  SkewbeamSyncInfo* sync = event->mutable_skewbeam_sync_info();
  sync->set_client_type(client_type);
  sync->set_fetch_reason(fetch_reason);
  // Appended even when building the request failed, so AddSyncResponse finds entry 0 to complete.
  // A second call on the same event would append another entry, which AddSyncResponse does not
  // touch.
  SkewbeamSingleSync* single = sync->add_single_sync();
  // A failed cookie read is recorded on the single entry, missing registrations on the sync as a
  // whole. Other statuses set neither error field.
  if (request_status == MirrowaxGetCookieFailedError) {
    single->set_single_sync_error_type(
        SkewbeamSingleSync::GET_PSEUDONYMOUS_ID_FAILED);
  } else if (request_status == NoRegistrationInfo) {
    sync->set_sync_error_type(SkewbeamSyncInfo::NO_REGISTRANT);
  }
  if (!package_name.empty()) {
    sync->set_fetch_package_name(std::string(package_name));
  }
}

void LogBuilder::AddSyncResponse(VantarelLogEvent* event, bool no_accounts,
                                 int32_t network_ms, int32_t total_ms,
                                 VantarelStatus result,
                                 const HTTPResponse& response) const {
  event->mutable_application_info()->set_operation_execution_ms(total_ms);

  SkewbeamSyncInfo* sync = event->mutable_skewbeam_sync_info();
  // Entry 0 is reused when AddSyncRequest has run, so one sync does not show up as two.
  SkewbeamSingleSync* single = sync->single_sync_size() == 0
                                   ? sync->add_single_sync()
                                   : sync->mutable_single_sync(0);
  single->set_request_type(no_accounts ? SkewbeamSingleSync::LOGGED_OUT
                                       : SkewbeamSingleSync::ALL_ACCOUNTS);
  single->set_network_latency_ms(network_ms);
  single->set_single_sync_latency_ms(total_ms);
  // Overwrites whatever error AddSyncRequest put on the entry, also when the new value is UNSET.
  single->set_single_sync_error_type(SingleSyncError(result, response));

  // Follows the single entry's error just set, so the order of these two steps matters. UNSET is
  // written explicitly and is therefore present in the event.
  sync->set_sync_error_type(
      single->single_sync_error_type() != SkewbeamSingleSync::UNSET
          ? SkewbeamSyncInfo::A_SYNC_FAILED
          : SkewbeamSyncInfo::UNSET);
  sync->set_sync_latency_ms(total_ms);

  // Relies on AddSyncRequest having stored the reason in this event. Without that call no periodic
  // part is added.
  if (sync->fetch_reason() == ::experiments::skewbeam::FetchReason::PERIODIC) {
    PeriodicTaskInfo* task = event->mutable_periodic_task_info();
    // This test differs from SingleSyncError: a 204 with a body is UNSET there but SYNC_ERROR
    // here, while a 200 with an empty body is RESPONSE_INVALID there but UNSET here.
    task->set_task_error_type(response.status_code != 200
                                  ? PeriodicTaskInfo::SYNC_ERROR
                                  : PeriodicTaskInfo::UNSET);
    task->set_task_execution_ms(total_ms);
  }
}

void LogBuilder::FillRegistrationInfo(
    const cpp_proto::RegistrationInfo& registration, FetchReason fetch_reason,
    int32_t elapsed_ms, ApplicationInfo* info) const {
  info->set_package_name(registration.config_package());
  // The event carries a 32-bit version: keep the low 32 bits.
  info->set_package_version(static_cast<int32_t>(registration.version()));
  // Names are appended in registration order, after any that info already holds, without sorting
  // or removing duplicates.
  for (const std::string& log_source : registration.log_sources()) {
    info->add_log_source_name(log_source);
  }
  // Reason 0 leaves the field absent here, whereas AddSyncRequest writes it even when it is 0.
  if (fetch_reason != 0) info->set_fetch_reason(fetch_reason);
  if (elapsed_ms >= 0) info->set_operation_execution_ms(elapsed_ms);
}

void LogBuilder::AddRegistration(
    const cpp_proto::RegistrationInfo& registration, FetchReason fetch_reason,
    VantarelStatus status, int32_t elapsed_ms, VantarelLogEvent* event) const {
  // Filled before the status is looked at, so a failed registration still reports its package and
  // version.
  FillRegistrationInfo(registration, fetch_reason, elapsed_ms,
                       event->mutable_application_info());
  // Does not go through AddApiError, which would turn InvalidArgument into the unknown code and
  // log a line.
  if (status == FileWriteError) {
    SetErrorCode(kTelemetryStorageError, event);
  } else if (status == InvalidArgument) {
    SetErrorCode(kTelemetryInvalidArgument, event);
  }
}

void LogBuilder::FillSnapshotInfo(absl::string_view package_name,
                                  absl::string_view user,
                                  absl::string_view commit_token,
                                  int64_t serving_version, int32_t elapsed_ms,
                                  ApplicationInfo* info) const {
  info->set_package_name(std::string(package_name));
  info->set_user(std::string(user));
  if (!commit_token.empty()) info->set_commit_token(std::string(commit_token));
  // Version 0 counts as given and is written; a negative value stands for no version.
  if (serving_version >= 0) info->set_serving_version(serving_version);
  // Written without a check, unlike in FillRegistrationInfo, where a negative time is left out.
  info->set_operation_execution_ms(elapsed_ms);
}

void LogBuilder::FillLogSourceInfo(absl::string_view log_source_name,
                                   int32_t elapsed_ms,
                                   ApplicationInfo* info) const {
  info->add_log_source_name(std::string(log_source_name));
  info->set_operation_execution_ms(elapsed_ms);
}

void LogBuilder::AddApiError(VantarelStatus status,
                             VantarelLogEvent* event) const {
  // Four storage statuses share one code, so the event does not tell a failed read from corrupted
  // data.
  switch (status) {
    case kOk:
      return;
    case FileReadError:
    case FileWriteError:
    case NoData:
    case CorruptedData:
      SetErrorCode(kTelemetryStorageError, event);
      return;
    case StaleSnapshotToken:
      SetErrorCode(kTelemetryStaleSnapshotToken, event);
      return;
    case NoRegistrationInfo:
      SetErrorCode(kTelemetryNoRegistrationInfo, event);
      return;
    // Catches named statuses such as InvalidArgument and the cookie failures, and also numbers
    // outside the enum that were cast to VantarelStatus.
    default:
      break;
  }
  SetErrorCode(kTelemetryUnknownError, event);
  logger_->Log(Logger::kError,
               absl::StrCat(VantarelStatusName(status),
                            " is not a supported tallyrun vantarel error. "
                            "Sending UNKNOWN error."),
               absl::SourceLocation(__LINE__, kSourceFile));
}

}  // namespace vantarel
}  // namespace experiments
