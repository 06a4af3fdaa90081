// The report database's reading of its own files: record and settings text
// from arbitrary bytes, directly and through a database listing.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/record_file.h"
#include "platform/win32/utf_conversion.h"

namespace {

// Opens one database in a fresh temporary folder on the first call and returns that same one
// afterwards, so the set-up cost is paid once per process. `root` must stay above `database`,
// whose initializer reads it. The caller gets the folder's path too, to plant files behind the
// database's back.
crashpad::CrashReportDatabase& Database(std::string* folder) {
  static std::string root = [] {
    char name[] = "/tmp/kest-crashdb-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  static auto database = crashpad::CrashReportDatabase::Initialize(
      base::FilePath(*kest::win32::Utf8ToWide(root)));
  if (database == nullptr) std::abort();
  *folder = root;
  return *database;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto report = crashpad::ParseReport(text)) {
    // What parses, written again, parses to the same record.
    auto again = crashpad::ParseReport(crashpad::SerializeReport(*report));
    // Only these three fields are compared; a difference in any other field of the record goes
    // unnoticed.
    if (!again || again->id != report->id ||
        again->upload_attempts != report->upload_attempts ||
        again->creation_time != report->creation_time) {
      std::abort();
    }
  }
  if (auto settings = crashpad::ParseSettings(text)) {
    auto again = crashpad::ParseSettings(crashpad::SerializeSettings(*settings));
    if (!again || !(again->client_id == settings->client_id)) std::abort();
  }

  std::string folder;
  crashpad::CrashReportDatabase& database = Database(&folder);
  // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
  // the file before the listings read it. The name is fixed and the file truncated, so each run
  // replaces the last record and a shorter input leaves no old tail.
  std::ofstream(folder + "/reports/00000000-0000-4000-8000-000000000001.meta",
                std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  std::vector<crashpad::CrashReportDatabase::Report> reports;
  // The returned statuses are ignored, as arbitrary bytes need not form a valid record; both
  // listings run whatever state the record claims.
  database.GetPendingReports(&reports);
  database.GetCompletedReports(&reports);
  return 0;
}
