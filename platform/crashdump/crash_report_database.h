// The report database: a folder holding the client's settings and the crash
// reports, pending (waiting for upload) or completed (uploaded or skipped).
//
// Layout: "settings.dat"; "reports/<uuid>.dmp" (the minidump) and
// "reports/<uuid>.meta" (its record, which holds its state). Every file is
// written by an atomic rename and a state change rewrites only the record, so
// a reader never sees half a report or a report in both lists. A new report's
// dump and record are both synced before either is renamed, the dump first;
// a record without its dump is not listed.
#ifndef KEST_PLATFORM_CRASHDUMP_CRASH_REPORT_DATABASE_H_
#define KEST_PLATFORM_CRASHDUMP_CRASH_REPORT_DATABASE_H_

#include <sys/types.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/crashdump/file_path.h"
#include "platform/crashdump/record_file.h"
#include "platform/crashdump/settings.h"
#include "platform/crashdump/uuid.h"

namespace crashpad {

class CrashReportDatabase {
 public:
  enum OperationStatus {
    kNoError = 0,
    kReportNotFound = 1,
    kFileSystemError = 2,
    kDatabaseError = 3,
  };

  struct Report {
    base::FilePath file_path;
    UUID uuid;
    std::string id;
    time_t creation_time = 0;
    bool uploaded = false;
    time_t last_upload_attempt_time = 0;
    int32_t upload_attempts = 0;
  };

  // Opens the database in `path`, creating the folder (every missing level),
  // its reports folder and its settings (a new random client id, uploads off)
  // when they are missing or damaged. Null when `path` cannot be mapped or
  // made a folder (for example, it is a file).
  static std::unique_ptr<CrashReportDatabase> Initialize(
      const base::FilePath& path);

  // Opens an existing database; null when its folder, reports folder or
  // settings are missing or damaged. Creates nothing.
  static std::unique_ptr<CrashReportDatabase> InitializeWithoutCreating(
      const base::FilePath& path);

  // Never null for an open database.
  Settings* GetSettings() { return &settings_; }

  // The reports in each state, oldest first. Records that do not parse are
  // left out; a reports folder that cannot be read is kFileSystemError.
  OperationStatus GetPendingReports(std::vector<Report>* reports);
  OperationStatus GetCompletedReports(std::vector<Report>* reports);

  // Stores `minidump` as a new pending report created `now`.
  OperationStatus StoreNewReport(std::string_view minidump, time_t now,
                                 UUID* uuid);

  // A successful upload: the report is completed, uploaded, with the
  // server's id; the attempt is counted.
  OperationStatus RecordUploadComplete(const UUID& uuid,
                                       std::string_view server_id, time_t now);

  // A failed upload: the attempt is counted, the report stays pending.
  OperationStatus RecordUploadFailed(const UUID& uuid, time_t now);

  // Uploads off: the report is completed, not uploaded.
  OperationStatus SkipReportUpload(const UUID& uuid);

  // Writes `record` as the record of report `uuid` together with the given
  // minidump bytes: the writer beneath the operations above, and the way
  // tests seed a database with reports in any state.
  OperationStatus WriteReport(const UUID& uuid, const ReportRecord& record,
                              std::string_view minidump);

 private:
  CrashReportDatabase(base::FilePath path, std::string folder,
                      Settings settings)
      : path_(std::move(path)),
        folder_(std::move(folder)),
        settings_(std::move(settings)) {}

  static std::unique_ptr<CrashReportDatabase> Open(const base::FilePath& path,
                                                   bool create);
  // A record file as last read, with what identifies that version of it:
  // every write is a rename of a new file, so a file with the same inode,
  // size and change times holds the same record.
  struct CachedRecord {
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};
    ReportRecord record;
  };

  OperationStatus ListReports(ReportState state, std::vector<Report>* reports);
  // The record of `uuid` for a listing, from the cache when its file is
  // unchanged; `dir_fd` is the reports folder. Entries go to `*seen`.
  bool ListedRecord(int dir_fd, const char* name, const UUID& uuid,
                    std::map<std::string, CachedRecord>* seen, ReportRecord* record)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(listing_mutex_);
  OperationStatus ReadRecord(const UUID& uuid, ReportRecord* record);
  OperationStatus UpdateRecord(const UUID& uuid, const ReportRecord& record);
  std::string ReportsFolder() const { return folder_ + "/reports"; }
  std::string DumpPath(const UUID& uuid) const;
  std::string RecordPath(const UUID& uuid) const;

  base::FilePath path_;
  std::string folder_;  // POSIX form of path_
  Settings settings_;
  // Listings read only the records that changed since the last one.
  absl::Mutex listing_mutex_;
  std::map<std::string, CachedRecord> listed_ ABSL_GUARDED_BY(listing_mutex_);
};

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_CRASH_REPORT_DATABASE_H_
