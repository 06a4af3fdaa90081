// Processes the report database's pending reports: uploads each to the
// crash-report service when uploads are on, or marks it skipped when off.
#ifndef KEST_PLATFORM_CRASHDUMP_REPORT_UPLOADER_H_
#define KEST_PLATFORM_CRASHDUMP_REPORT_UPLOADER_H_

#include <ctime>
#include <string>
#include <vector>

#include "platform/crashdump/crash_report_database.h"

namespace crashpad {

struct UploadCounts {
  int uploaded = 0;
  int skipped = 0;
  int failed = 0;  // still pending, the attempt recorded
};

// Goes through the pending reports, oldest first:
// - uploads off: each is completed as skipped;
// - uploads on and `url` not empty: each is posted to `url` as a multipart
//   form (one field per annotation of the dump's annotations stream, simple
//   ones first, then the dump as the file part "minidump", named
//   "<uuid>.dmp", then each of `attachments` as a file part named by the
//   file's base name); a 2xx answer completes it as uploaded with the answer's
//   body as its server id (empty unless printable ASCII of at most 1,024
//   bytes); anything else records a failed attempt and leaves it pending;
// - uploads on and no URL: nothing changes.
// TLS trusts the system store plus the test CA of the flag "test_ca_file",
// as every connection of the library does; verification is always on.
// `attachments` are file paths in the form the handler is given them (UTF-8,
// Windows-shaped); they are read when a pass first uploads, and one that is
// missing, unreadable or larger than kMaxAttachmentSize is left out with a
// warning: it never fails an upload. `now` is the time recorded for each
// attempt.
constexpr size_t kMaxAttachmentSize = 4 << 20;
UploadCounts ProcessPendingReports(CrashReportDatabase* database,
                                   const std::string& url,
                                   const std::vector<std::string>& attachments,
                                   time_t now);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_REPORT_UPLOADER_H_
