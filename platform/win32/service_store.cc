// Service records in the state folder: one file each, replaced atomically
// (a new file renamed over the old) under the folder's lock file.
#include "platform/win32/service_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/name_digest.h"
#include "platform/win32/process_identity.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winsvc.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace kest::win32 {
namespace {

// Must run before any other call that can set errno. That is why the failure paths below take the
// error first and only then close or unlink.
DWORD LastErrno() { return Win32ErrorFromErrno(errno); }

// The lock is a file of its own because a save renames a new file over the record, and a flock on
// the record would stay with the replaced file.
std::string LockPath(const std::string& folder) {
  return folder + "/manager.lock";
}

// Reads all of `fd`, up to one byte more than a record may hold.
DWORD ReadAll(int fd, std::string* text) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastErrno();
    if (got == 0) return NO_ERROR;
    text->append(buffer, static_cast<size_t>(got));
    // Checked after each append, so a huge file cannot grow the text without bound. The result is
    // still NO_ERROR, and the text goes to ParseServiceRecord as it is.
    if (text->size() > kMaxServiceRecordSize) return NO_ERROR;
  }
}

DWORD WriteAll(int fd, std::string_view text) {
  // write() may take only part of the text. If it takes 4 of 10 bytes, the next round offers the
  // remaining 6.
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return LastErrno();
    text.remove_prefix(static_cast<size_t>(put));
  }
  return NO_ERROR;
}

// Writes `record` to a fresh file `path` (the lock keeps it ours alone).
DWORD WriteNewFile(const std::string& path, const ServiceRecord& record,
                   bool durable) {
  // O_TRUNC lets a ".new" file left by a process that died midway be overwritten instead of
  // blocking later saves.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return LastErrno();
  DWORD error = WriteAll(fd, SerializeServiceRecord(record));
  // Skipped after a failed write, so the first error is the one reported.
  if (error == NO_ERROR && durable && ::fdatasync(fd) != 0) error = LastErrno();
  ::close(fd);
  if (error != NO_ERROR) ::unlink(path.c_str());
  return error;
}

// The caller must hold the folder lock, because each writer of a record uses the same ".new" name.
// If the rename fails, the old record is still in place.
DWORD SaveServiceRecord(const ServiceLocation& where,
                        const ServiceRecord& record) {
  const std::string path = where.RecordPath();
  const std::string fresh = path + ".new";
  DWORD error = WriteNewFile(fresh, record, /*durable=*/false);
  if (error == NO_ERROR && ::rename(fresh.c_str(), path.c_str()) != 0) {
    error = LastErrno();
    ::unlink(fresh.c_str());
  }
  return error;
}

// The start socket is not removed here, since StartServiceW unlinks the one it listens on.
// Failures are ignored: a file that is already gone is the wanted result.
void RemoveServiceFiles(const ServiceLocation& where) {
  ::unlink(where.RecordPath().c_str());
  ::unlink(where.ControlSocketPath().c_str());
}

// The exit code of the service process `pid` (started at `start_time`) once
// it has ended: what it exited with (or the signal that ended it) when it is
// the caller's child and not yet reaped, else ERROR_PROCESS_ABORTED. Nullopt
// while it runs.
std::optional<DWORD> EndedServiceExitCode(pid_t pid, uint64_t start_time) {
  // The pidfd is opened before the start time is compared. If the id had passed to another process
  // by then, the start times differ and that process is not mistaken for the service.
  ProcessObject process(pid, 0, OpenPidfd(pid));
  if (process.pidfd() < 0 || StartTimeOf(pid) != start_time) {
    return ERROR_PROCESS_ABORTED;  // gone, or the id is another process's
  }
  if (!process.WaitFor(absl::ZeroDuration())) return std::nullopt;
  siginfo_t info = {};
  // WNOWAIT leaves the ended child unreaped, so later readers and OnServiceProcessEnded still find
  // it. For a process that is not the caller's child waitid fails, which leads to
  // ERROR_PROCESS_ABORTED.
  if (::waitid(static_cast<idtype_t>(P_PIDFD), process.pidfd(), &info,
               WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == pid) {
    // An exit with code 3 gives 3 and a kill by SIGKILL gives 9, so exiting with 9 looks the same
    // as that kill.
    return static_cast<DWORD>(info.si_status);
  }
  return ERROR_PROCESS_ABORTED;
}

// Changes only the record in memory. The kSave it sets tells the caller that the file is now
// behind.
void RecordEndedProcess(ServiceRecord& record, RecordChange& outcome) {
  if (record.state == SERVICE_STOPPED || record.process_id == 0) return;
  const std::optional<DWORD> exit_code = EndedServiceExitCode(
      static_cast<pid_t>(record.process_id), record.process_start_time);
  if (!exit_code) return;
  SetStopped(record, *exit_code);
  outcome = RecordChange::kSave;
}

}  // namespace

// "Spooler" and "SPOOLER" get the same key, while names that differ in the case of a non-ASCII
// letter get different ones.
ServiceLocation ServiceLocation::Of(std::string folder, std::string_view name) {
  return ServiceLocation{std::move(folder),
                         NameDigest(absl::AsciiStrToUpper(std::string(name)))};
}

std::string ServiceLocation::RecordPath() const {
  return absl::StrCat(folder, "/", key, ".service");
}
std::string ServiceLocation::ControlSocketPath() const {
  return absl::StrCat(folder, "/", key, ".control");
}
std::string ServiceLocation::StartSocketPath() const {
  return absl::StrCat(folder, "/", key, ".start");
}

DWORD EnsureStateFolder(const std::string& folder) {
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  // The search starts at 1 to skip the root slash. For "/var/lib/x" the prefixes are "/var",
  // "/var/lib" and, once no slash is found, the whole path.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return LastErrno();
    }
    if (slash == std::string::npos) break;
  }
  struct stat info;
  // Needed because mkdir also reports EEXIST when the name belongs to a plain file.
  if (::stat(folder.c_str(), &info) != 0) return LastErrno();
  if (!S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
  // Opened without O_TRUNC or O_EXCL, so an existing lock file is kept and a lock held on it stays
  // valid.
  const int lock = ::open(LockPath(folder).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return LastErrno();
  ::close(lock);
  return NO_ERROR;
}

FolderLock::FolderLock(const std::string& folder) : error_(NO_ERROR) {
  // Never created here: a second lock file in place of a removed one would
  // let two processes change a record at once.
  fd_ = ::open(LockPath(folder).c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = LastErrno();
    return;
  }
  // A flock belongs to the open file, so a second FolderLock on the same folder waits even within
  // one process, and nesting them in one thread would hang. O_CLOEXEC above keeps a service
  // launched under the lock from inheriting it.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = LastErrno();
    return;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

DWORD LoadServiceRecord(const ServiceLocation& where, ServiceRecord* record) {
  const int fd = ::open(where.RecordPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing state folder gives ENOENT too, and so also reads as a missing service.
    return errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : LastErrno();
  }
  std::string text;
  const DWORD error = ReadAll(fd, &text);
  ::close(fd);
  if (error != NO_ERROR) return error;
  std::optional<ServiceRecord> parsed = ParseServiceRecord(text);
  if (!parsed) return ERROR_FILE_CORRUPT;
  *record = std::move(*parsed);
  return NO_ERROR;
}

DWORD CreateServiceRecord(const ServiceLocation& where,
                          const ServiceRecord& record) {
  const FolderLock lock(where.folder);
  if (lock.error() != NO_ERROR) return lock.error();
  ServiceRecord existing;
  switch (const DWORD found = LoadServiceRecord(where, &existing)) {
    case NO_ERROR:
      return existing.delete_pending ? ERROR_SERVICE_MARKED_FOR_DELETE
                                     : ERROR_SERVICE_EXISTS;
    case ERROR_SERVICE_DOES_NOT_EXIST:
      break;
    default:
      return found;  // a damaged record stays as it is
  }
  const std::string path = where.RecordPath();
  const std::string fresh = path + ".new";
  // The contents are flushed before link() gives them the record's name. The ".new" name is then
  // dropped whether or not the link succeeded.
  DWORD error = WriteNewFile(fresh, record, /*durable=*/true);
  // link() never replaces: a record that is there already stays as it is.
  if (error == NO_ERROR && ::link(fresh.c_str(), path.c_str()) != 0) {
    error = errno == EEXIST ? ERROR_SERVICE_EXISTS : LastErrno();
  }
  ::unlink(fresh.c_str());
  return error;
}

// `change` runs with the lock held, so it must not call this function, ReadServiceRecord or
// CreateServiceRecord for the same folder.
DWORD ChangeServiceRecord(
    const ServiceLocation& where, uint64_t expected_id,
    absl::FunctionRef<DWORD(ServiceRecord& record, RecordChange& outcome)>
        change) {
  const FolderLock lock(where.folder);
  if (lock.error() != NO_ERROR) return lock.error();
  ServiceRecord record;
  DWORD error = LoadServiceRecord(where, &record);
  if (error != NO_ERROR) return error;
  // The id differs when the service was deleted and another created under the same name.
  if (expected_id != 0 && record.id != expected_id) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  RecordChange outcome = RecordChange::kKeep;
  // Done before `change`, so that BeginStart, for example, finds a service whose process has died
  // stopped and can start it again.
  RecordEndedProcess(record, outcome);
  // An error from `change` does not cancel a save. If a disabled service was killed by signal 9, a
  // start returns ERROR_SERVICE_DISABLED, yet the record is saved as stopped with 9.
  error = change(record, outcome);
  if (outcome == RecordChange::kKeep) return error;
  if (record.state == SERVICE_STOPPED && record.delete_pending) {
    RemoveServiceFiles(where);
    return error;
  }
  const DWORD save_error = SaveServiceRecord(where, record);
  return error != NO_ERROR ? error : save_error;
}

DWORD ReadServiceRecord(const ServiceLocation& where, uint64_t expected_id,
                        ServiceRecord* record) {
  DWORD error = LoadServiceRecord(where, record);
  if (error == NO_ERROR && expected_id != 0 && record->id != expected_id) {
    error = ERROR_SERVICE_DOES_NOT_EXIST;
  }
  RecordChange outcome = RecordChange::kKeep;
  if (error == NO_ERROR) RecordEndedProcess(*record, outcome);
  if (outcome == RecordChange::kKeep) return error;
  // The record was read without the lock and may have changed since, for example through a new
  // start. It is therefore loaded and checked again under the lock, and the caller gets that copy,
  // even if the record is then removed as marked for deletion.
  return ChangeServiceRecord(where, expected_id,
                             [&](ServiceRecord& current, RecordChange&) {
                               *record = current;
                               return static_cast<DWORD>(NO_ERROR);
                             });
}

// Changes memory only; the caller has to ask for the save. The generation is kept, and the zeroed
// process id means there is no process left to check.
void SetStopped(ServiceRecord& record, DWORD exit_code) {
  record.state = SERVICE_STOPPED;
  record.exit_code = exit_code;
  record.controls_accepted = 0;
  record.check_point = 0;
  record.wait_hint = 0;
  record.process_id = 0;
  record.process_start_time = 0;
}

}  // namespace kest::win32
