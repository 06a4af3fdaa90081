// The report-database status: every report logged, and the three counts.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/status/status.h"
#include "crash/crash_handler_impl.h"
#include "crash/text_conversion.h"
#include "platform/crashdump/logging.h"

namespace crash_reporter {
namespace {

// Logs the reports in the crash database and reduces them to three counts.
// CrashHandlerImpl::DumpStatus reads the completed list and then the pending one, and hands each
// to DumpReports, which logs the entries and splits them by their uploaded flag. The first list
// that cannot be read ends the run with an error, so no partial counts are returned.
std::string FormatTime(time_t seconds) {
  // Printed in UTC, with a fraction only when there is one: 1714979289 gives
  // 2024-05-06T07:08:09+00:00, and 0 gives the start of 1970.
  return absl::FormatTime("%Y-%m-%d%ET%H:%M:%E*S%Ez", absl::FromTimeT(seconds),
                          absl::UTCTimeZone());
}

}  // namespace

// The whole list becomes a single log message, so an empty list still logs one empty message.
UploadCount DumpReports(
    const std::vector<crashpad::CrashReportDatabase::Report>& reports) {
  std::string text;
  UploadCount count;
  for (const auto& report : reports) {
    absl::StrAppend(
        &text, "\nDump: ", WideToUtf8ForLog(report.file_path.value()), "\n",
        "Crash server ID: ", report.id, "\n",
        "Creation time: ", FormatTime(report.creation_time), "\n",
        "Uploaded: ", report.uploaded ? "true" : "false", "\n",
        "Last upload attempt: ", FormatTime(report.last_upload_attempt_time),
        "\n", "Upload attempts: ", report.upload_attempts, "\n");
    // The conditional selects the counter itself, so exactly one of the two grows per report.
    ++(report.uploaded ? count.uploaded : count.not_uploaded);
  }
  CRASHDUMP_LOG(Info) << text;
  return count;
}

absl::StatusOr<DatabaseStats> CrashHandlerImpl::DumpStatus() {
  // With false a missing database is an error and is not created, so asking for the status leaves
  // no new database behind.
  if (!InitDatabase(false)) {
    return util::MakeStatus(absl::StatusCode::kFailedPrecondition,
                            "Crashpad database is missing");
  }
  CRASHDUMP_LOG(Info) << "*** Completed (uploaded or skipped) reports";
  std::vector<crashpad::CrashReportDatabase::Report> reports;
  auto code = database_->GetCompletedReports(&reports);
  if (code != crashpad::CrashReportDatabase::kNoError) {
    CRASHDUMP_LOG(Error) << "Can't read completed reports: "
                         << static_cast<int>(code);
    return util::MakeStatus(absl::StatusCode::kInternal,
                            "Can't read completed reports");
  }
  UploadCount completed = DumpReports(reports);
  CRASHDUMP_LOG(Info) << "*** Pending reports";
  code = database_->GetPendingReports(&reports);
  if (code != crashpad::CrashReportDatabase::kNoError) {
    CRASHDUMP_LOG(Error) << "Can't read pending reports: "
                         << static_cast<int>(code);
    return util::MakeStatus(absl::StatusCode::kInternal,
                            "Can't read pending reports");
  }
  UploadCount pending = DumpReports(reports);
  // An uploaded report does not belong in the pending list. It is logged as an error and left out
  // of the returned counts.
  if (pending.uploaded > 0) {
    CRASHDUMP_LOG(Error) << "Found " << pending.uploaded
                         << " uploaded reports in pending list";
  }
  // The values are positional: pending, uploaded, skipped. Skipped means completed without an
  // upload.
  return DatabaseStats{pending.not_uploaded, completed.uploaded,
                       completed.not_uploaded};
}

}  // namespace crash_reporter
