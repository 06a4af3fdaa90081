// A crash-report upload as the crash-report service stand-in reads it: the
// multipart parts collected within bounds, the annotations (form fields)
// and the minidump (the one file part), and the lines printed for it.
#ifndef KEST_TOOLS_SERVICES_CRASH_REPORT_H_
#define KEST_TOOLS_SERVICES_CRASH_REPORT_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "tools/services/minidump_summary.h"

namespace kest::services {

struct UploadLimits {
  size_t max_parts = 256;
  size_t max_name_bytes = 1024;        // a part's name or file name
  size_t max_field_bytes = 64 * 1024;  // a form field's value
  size_t max_file_bytes = 64 * 1024 * 1024;
};

struct UploadPart {
  std::string name;
  std::string filename;  // empty for a form field
  std::string content;
};

// Collects the parts as the multipart reader delivers them; each call
// returns false (and keeps the reason) once a bound is passed.
class UploadParts {
 public:
  explicit UploadParts(UploadLimits limits = {}) : limits_(limits) {}

  bool BeginPart(absl::string_view name, absl::string_view filename);
  bool Append(absl::string_view bytes);

  // Ok, or why the upload was refused.
  const absl::Status& status() const { return status_; }
  std::vector<UploadPart> Take() { return std::move(parts_); }

 private:
  bool Refuse(std::string why);

  const UploadLimits limits_;
  std::vector<UploadPart> parts_;
  absl::Status status_;
};

struct CrashReport {
  std::vector<std::pair<std::string, std::string>> annotations;  // in order
  std::string dump_name;
  size_t dump_size = 0;
  MinidumpSummary dump;
};

// InvalidArgument without exactly one file part or with a dump that a
// reader would refuse.
absl::StatusOr<CrashReport> ReadCrashReport(std::vector<UploadPart> parts);

// "crash: report <n>, id <id>: ..." and one line per annotation and stream;
// texts are quoted with C escapes.
std::vector<std::string> CrashReportLines(const CrashReport& report,
                                          int64_t number, absl::string_view id);

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_CRASH_REPORT_H_
