// The report database over a folder of atomically written files.
#include "platform/crashdump/crash_report_database.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "platform/crashdump/atomic_file.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/utf_conversion.h"

namespace crashpad {
namespace {

// Keeps crash reports as pairs of files in a reports folder: a dump named by the report's uuid and
// a small record beside it with its state and upload history. Open prepares the folder and the
// settings, StoreNewReport writes a pending pair, and the upload methods read a record, change it
// and write it back whole. Listing walks the folder's records and keeps those in the wanted state
// whose dump exists. Parsed records are cached in listed_ under listing_mutex_, and a file is
// parsed again only when its inode, size or times differ.
constexpr std::string_view kRecordSuffix = ".meta";

// The report's uuid when `name` is "<uuid>.meta".
std::optional<UUID> UuidOfRecordName(std::string_view name) {
  // A bare ".meta" has no uuid in front and is refused by the <=, which also keeps the subtraction
  // from wrapping.
  if (name.size() <= kRecordSuffix.size() ||
      name.substr(name.size() - kRecordSuffix.size()) != kRecordSuffix) {
    return std::nullopt;
  }
  UUID uuid;
  if (!uuid.InitializeFromString(
          name.substr(0, name.size() - kRecordSuffix.size()))) {
    return std::nullopt;
  }
  return uuid;
}

}  // namespace

std::unique_ptr<CrashReportDatabase> CrashReportDatabase::Initialize(
    const base::FilePath& path) {
  return Open(path, true);
}

std::unique_ptr<CrashReportDatabase>
CrashReportDatabase::InitializeWithoutCreating(const base::FilePath& path) {
  return Open(path, false);
}

// Both public ways to open end up here. Each step returns null on failure, so a database object
// exists only once its path, reports folder and settings are ready.
std::unique_ptr<CrashReportDatabase> CrashReportDatabase::Open(
    const base::FilePath& path, bool create) {
  std::optional<std::string> folder = kest::win32::ToPosixPath(path.value().c_str());
  if (!folder) return nullptr;
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  std::string reports = *folder + "/reports";
  // Without create the reports folder is only looked for, not made.
  bool folders_ready = create ? internal::CreateFolders(reports)
                              : internal::IsFolder(reports);
  if (!folders_ready) return nullptr;
  Settings settings(*folder + "/settings.dat");
  if (!settings.Initialize(create)) return nullptr;
  return std::unique_ptr<CrashReportDatabase>(
      new CrashReportDatabase(path, *folder, std::move(settings)));
}

CrashReportDatabase::OperationStatus CrashReportDatabase::GetPendingReports(
    std::vector<Report>* reports) {
  return ListReports(ReportState::kPending, reports);
}

CrashReportDatabase::OperationStatus CrashReportDatabase::GetCompletedReports(
    std::vector<Report>* reports) {
  return ListReports(ReportState::kCompleted, reports);
}

// Lists the reports of one state, oldest first. The output is cleared before anything can fail, so
// an error leaves it empty.
CrashReportDatabase::OperationStatus CrashReportDatabase::ListReports(
    ReportState state, std::vector<Report>* reports) {
  reports->clear();
  DIR* dir = opendir(ReportsFolder().c_str());
  if (dir == nullptr) return kFileSystemError;
  // Covers both the lookups in listed_ by ListedRecord and its replacement after the loop, so two
  // listings cannot mix their caches.
  absl::MutexLock lock(&listing_mutex_);
  // Takes records of both states, because the state is tested after ListedRecord has added them. A
  // listing of pending reports thus also spares the next listing of completed ones from parsing.
  std::map<std::string, CachedRecord> seen;
  while (dirent* entry = readdir(dir)) {
    std::optional<UUID> uuid = UuidOfRecordName(entry->d_name);
    ReportRecord record;
    // A record whose dump's name did not survive (the two names become
    // durable together) is not a report.
    if (!uuid || !ListedRecord(dirfd(dir), entry->d_name, *uuid, &seen, &record) ||
        record.state != state || !internal::IsFile(DumpPath(*uuid))) {
      continue;
    }
    Report report;
    // Built from the path the database was opened with, while the file checks use the converted
    // POSIX folder.
    report.file_path = path_.Append(u"reports").Append(
        *kest::win32::Utf8ToWide(uuid->ToString() + ".dmp"));
    report.uuid = *uuid;
    report.id = record.id;
    report.creation_time = record.creation_time;
    report.uploaded = record.uploaded;
    report.last_upload_attempt_time = record.last_upload_attempt_time;
    report.upload_attempts = record.upload_attempts;
    reports->push_back(std::move(report));
  }
  closedir(dir);
  listed_ = std::move(seen);  // records gone since are forgotten
  // The folder's own order means nothing, so reports are sorted by creation time; equal times fall
  // back to the uuid, which keeps the order the same from call to call.
  std::sort(reports->begin(), reports->end(),
            [](const Report& a, const Report& b) {
              if (a.creation_time != b.creation_time) {
                return a.creation_time < b.creation_time;
              }
              return a.uuid.ToString() < b.uuid.ToString();
            });
  return kNoError;
}

// Gets the record of one folder entry, from the cache when the file is unchanged. It reads
// listed_, so listing_mutex_ must be held. An entry that fails is not added to seen and is tried
// afresh by the next listing.
bool CrashReportDatabase::ListedRecord(int dir_fd, const char* name, const UUID& uuid,
                                       std::map<std::string, CachedRecord>* seen,
                                       ReportRecord* record) {
  struct stat info {};
  // A symbolic link is examined itself rather than followed, so it is not a regular file and is
  // skipped.
  if (fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  const auto same_time = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  const auto cached = listed_.find(name);
  // A change can keep the size and even the modification time, so the inode and the change time
  // are compared as well.
  if (cached != listed_.end() && cached->second.inode == info.st_ino &&
      cached->second.size == info.st_size &&
      same_time(cached->second.modified, info.st_mtim) &&
      same_time(cached->second.changed, info.st_ctim)) {
    *record = cached->second.record;
  } else if (ReadRecord(uuid, record) != kNoError) {
    return false;
  }
  // The file's details were taken before it was read. If it is replaced in between, the cache
  // holds old details with new contents, and the next listing sees the difference and reads it
  // again.
  seen->emplace(name, CachedRecord{info.st_ino, info.st_size, info.st_mtim,
                                   info.st_ctim, *record});
  return true;
}

std::string CrashReportDatabase::DumpPath(const UUID& uuid) const {
  return ReportsFolder() + "/" + uuid.ToString() + ".dmp";
}

std::string CrashReportDatabase::RecordPath(const UUID& uuid) const {
  return ReportsFolder() + "/" + uuid.ToString() + std::string(kRecordSuffix);
}

// A missing file, a failed read and bad contents get different statuses, with too large a file
// counted as bad contents. *record is written only on success.
CrashReportDatabase::OperationStatus CrashReportDatabase::ReadRecord(
    const UUID& uuid, ReportRecord* record) {
  std::string text;
  switch (internal::ReadSmallFile(RecordPath(uuid), kMaxRecordSize, &text)) {
    case internal::ReadResult::kOk:
      break;
    case internal::ReadResult::kMissing:
      return kReportNotFound;
    case internal::ReadResult::kFailed:
      return kFileSystemError;
    case internal::ReadResult::kTooLarge:
      return kDatabaseError;
  }
  std::optional<ReportRecord> parsed = ParseReport(text);
  if (!parsed) return kDatabaseError;
  *record = std::move(*parsed);
  return kNoError;
}

// Replaces the whole record, so callers start from one they have just read; a field left unset
// would be lost.
CrashReportDatabase::OperationStatus CrashReportDatabase::UpdateRecord(
    const UUID& uuid, const ReportRecord& record) {
  return internal::WriteFileAtomically(RecordPath(uuid),
                                      SerializeReport(record))
             ? kNoError
             : kFileSystemError;
}

CrashReportDatabase::OperationStatus CrashReportDatabase::WriteReport(
    const UUID& uuid, const ReportRecord& record, std::string_view minidump) {
  // Both are written and synced before either is renamed, the dump's rename
  // comes first, and one folder sync covers both: a record is only ever
  // visible beside its whole dump.
  const std::string serialized = SerializeReport(record);
  return internal::WriteFilesAtomically({{DumpPath(uuid), minidump},
                                         {RecordPath(uuid), serialized}})
             ? kNoError
             : kFileSystemError;
}

CrashReportDatabase::OperationStatus CrashReportDatabase::StoreNewReport(
    std::string_view minidump, time_t now, UUID* uuid) {
  UUID fresh;
  if (!fresh.InitializeWithNew()) return kFileSystemError;
  ReportRecord record;
  record.state = ReportState::kPending;
  record.creation_time = now;
  OperationStatus status = WriteReport(fresh, record, minidump);
  // The caller's uuid is set only once both files are written.
  if (status == kNoError) *uuid = fresh;
  return status;
}

// The successful try counts as an attempt too: after two failures upload_attempts becomes 3.
CrashReportDatabase::OperationStatus CrashReportDatabase::RecordUploadComplete(
    const UUID& uuid, std::string_view server_id, time_t now) {
  ReportRecord record;
  OperationStatus status = ReadRecord(uuid, &record);
  if (status != kNoError) return status;
  record.state = ReportState::kCompleted;
  record.uploaded = true;
  record.id = std::string(server_id);
  record.last_upload_attempt_time = now;
  ++record.upload_attempts;
  return UpdateRecord(uuid, record);
}

// The state is left alone, so a pending report stays in the pending list and can be tried again.
CrashReportDatabase::OperationStatus CrashReportDatabase::RecordUploadFailed(
    const UUID& uuid, time_t now) {
  ReportRecord record;
  OperationStatus status = ReadRecord(uuid, &record);
  if (status != kNoError) return status;
  record.last_upload_attempt_time = now;
  ++record.upload_attempts;
  return UpdateRecord(uuid, record);
}

// Completes a report without an upload: the attempt count and time stay as they were, and uploaded
// set to false tells it apart from one that was sent.
CrashReportDatabase::OperationStatus CrashReportDatabase::SkipReportUpload(
    const UUID& uuid) {
  ReportRecord record;
  OperationStatus status = ReadRecord(uuid, &record);
  if (status != kNoError) return status;
  record.state = ReportState::kCompleted;
  record.uploaded = false;
  return UpdateRecord(uuid, record);
}

}  // namespace crashpad
