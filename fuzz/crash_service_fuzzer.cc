// Fuzzes the crash-report service stand-in's reading of an upload: the
// minidump header and stream directory checks on the raw bytes, and the
// same bytes framed as multipart parts (collected within small bounds) and
// read as a report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "tools/services/crash_report.h"
#include "tools/services/minidump_summary.h"

namespace {

using kest::services::CrashReport;
using kest::services::MinidumpStream;
using kest::services::UploadLimits;
using kest::services::UploadParts;

void CheckSummary(const std::string& dump) {
  absl::StatusOr<kest::services::MinidumpSummary> summary =
      kest::services::ReadMinidumpSummary(dump);
  if (!summary.ok()) return;
  for (const MinidumpStream& stream : summary->streams) {
    if (uint64_t{stream.rva} + stream.size > dump.size()) std::abort();
    (void)kest::services::StreamTypeText(stream.type);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckSummary(bytes);

  // Parts: a kind byte (odd: a file part), a name, then its content in
  // pieces, as the multipart reader hands them over.
  UploadLimits limits;
  limits.max_parts = 8;
  limits.max_name_bytes = 16;
  limits.max_field_bytes = 64;
  limits.max_file_bytes = 4096;
  UploadParts parts(limits);
  FuzzedDataProvider input(data, size);
  while (input.remaining_bytes() > 0) {
    const bool file = input.ConsumeIntegral<uint8_t>() & 1;
    const std::string name = input.ConsumeRandomLengthString(24);
    if (!parts.BeginPart(name, file ? name + ".dmp" : "")) break;
    const int pieces = input.ConsumeIntegralInRange(0, 4);
    bool refused = false;
    for (int i = 0; i < pieces && !refused; ++i) {
      refused = !parts.Append(input.ConsumeRandomLengthString(1024));
    }
    if (refused) break;
  }
  if (!parts.status().ok()) return 0;
  absl::StatusOr<CrashReport> report = kest::services::ReadCrashReport(parts.Take());
  if (report.ok()) (void)kest::services::CrashReportLines(*report, 1, "id");
  return 0;
}
