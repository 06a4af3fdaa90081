// Reading and printing a crash-report upload.
#include "tools/services/crash_report.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace kest::services {
namespace {

// Gathers the parts of an upload within limits, turns them into a CrashReport and formats that for
// printing. UploadParts takes a BeginPart and then any number of Append calls for each part; the
// first refusal stays in its status and makes every later call fail. ReadCrashReport then sorts
// the collected parts by whether they have a file name and has the one file checked as a minidump.
// CrashReportLines only formats, escaping names and values so that each stays on its line.
std::string Quoted(absl::string_view text) {
  return absl::StrCat("\"", absl::CHexEscape(text), "\"");
}

}  // namespace

bool UploadParts::Refuse(std::string why) {
  // The first reason is kept. The false result lets callers refuse and return in one statement.
  if (status_.ok()) status_ = absl::InvalidArgumentError(std::move(why));
  return false;
}

bool UploadParts::BeginPart(absl::string_view name, absl::string_view filename) {
  if (!status_.ok()) return false;
  // Tested before the part is added, so exactly max_parts are accepted: with 256, the 257th is
  // refused.
  if (parts_.size() == limits_.max_parts) {
    return Refuse(absl::StrCat("more than ", limits_.max_parts, " parts"));
  }
  if (name.size() > limits_.max_name_bytes || filename.size() > limits_.max_name_bytes) {
    return Refuse(absl::StrCat("a part name longer than ", limits_.max_name_bytes,
                               " bytes"));
  }
  parts_.push_back({std::string(name), std::string(filename), ""});
  return true;
}

bool UploadParts::Append(absl::string_view bytes) {
  if (!status_.ok()) return false;
  if (parts_.empty()) return Refuse("content before the first part");
  UploadPart& part = parts_.back();
  // The file name given to BeginPart decides the limit for all of the part's content.
  const size_t limit =
      part.filename.empty() ? limits_.max_field_bytes : limits_.max_file_bytes;
  // Compares with the room left instead of adding sizes, which could overflow. The subtraction
  // cannot wrap because accepted content never exceeds the limit. With a limit of 4 and 2 bytes
  // held, a chunk of 3 is refused whole.
  if (bytes.size() > limit - part.content.size()) {
    return Refuse(absl::StrCat("part ", Quoted(part.name), " longer than ", limit,
                               " bytes"));
  }
  part.content.append(bytes.data(), bytes.size());
  return true;
}

absl::StatusOr<CrashReport> ReadCrashReport(std::vector<UploadPart> parts) {
  CrashReport report;
  const UploadPart* file = nullptr;
  for (UploadPart& part : parts) {
    if (part.filename.empty()) {
      report.annotations.emplace_back(std::move(part.name), std::move(part.content));
      continue;
    }
    if (file != nullptr) return absl::InvalidArgumentError("more than one file part");
    // Points into the by-value vector, which does not change size here, so it stays valid until
    // the return.
    file = &part;
  }
  if (file == nullptr) return absl::InvalidArgumentError("no minidump file part");
  // The reader's error is passed on unchanged. Of an accepted dump the report keeps the name, size
  // and summary, not the bytes.
  absl::StatusOr<MinidumpSummary> dump = ReadMinidumpSummary(file->content);
  if (!dump.ok()) return dump.status();
  report.dump_name = file->filename;
  report.dump_size = file->content.size();
  report.dump = *std::move(dump);
  return report;
}

// Gives one heading, then the annotations in upload order, then the streams in summary order. The
// number and id are the caller's and are not checked.
std::vector<std::string> CrashReportLines(const CrashReport& report,
                                          int64_t number, absl::string_view id) {
  std::vector<std::string> lines;
  lines.push_back(absl::StrCat("crash: report ", number, ", id ", id, ": ",
                               report.annotations.size(), " annotations, minidump ",
                               Quoted(report.dump_name), " of ", report.dump_size,
                               " bytes, ", report.dump.streams.size(), " streams"));
  for (const auto& [key, value] : report.annotations) {
    lines.push_back(absl::StrCat("crash:   annotation ", Quoted(key), " = ",
                                 Quoted(value)));
  }
  for (const MinidumpStream& stream : report.dump.streams) {
    lines.push_back(absl::StrCat("crash:   stream ", StreamTypeText(stream.type),
                                 ": ", stream.size, " bytes"));
  }
  return lines;
}

}  // namespace kest::services
