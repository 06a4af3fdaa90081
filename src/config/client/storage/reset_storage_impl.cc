// ResetStorageImpl: the version marker, the delete-and-reopen recovery and
// the forwarding of the core's calls under one mutex.
#include "config/client/storage/reset_storage_impl.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/file/file_system.h"
#include "base/status/source_location.h"
#include "base/status/status.h"

namespace portablevantarel {
namespace components {
namespace {

using experiments::vantarel::Logger;

// The version number is appended to form the key, so version 5 looks for a key ending in _5 and
// does not find the one ending in _4 that version 4 wrote. Going back to a lower version clears
// the file in the same way.
constexpr char kVersionKeyPrefix[] =
    "portablevantarel_client_storage_reset_version_key_";
constexpr char kVersionMarker[] = "set";
// SQLite's companions of a database file: a left-over journal would be
// played back into the fresh file.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal"};

// The default argument is evaluated where Log is called, so an entry carries the caller's location
// and not this helper's.
void Log(Logger& logger, int severity, const std::string& message,
         absl::SourceLocation location = absl::SourceLocation::current()) {
  logger.Log(severity, message, location);
}

absl::Status UnlinkUnlessMissing(const std::string& path,
                                 const ResetStorageImpl::FileFunctions& files) {
  absl::Status status = files.unlink_file(path);
  if (absl::IsNotFound(status)) return absl::OkStatus();
  return status;
}

// The entry itself (a link, not its target) is what a removal deletes, so
// its owner is the one that counts.
absl::Status CheckOwnedByCurrentUser(absl::string_view path) {
  struct stat info;
  if (::lstat(std::string(path).c_str(), &info) != 0) {
    // Saved at once, because building the message may change errno.
    const int error = errno;
    if (error == ENOENT) return absl::OkStatus();
    return util::MakeStatus(absl::ErrnoToStatusCode(error),
                            absl::StrCat("Cannot tell who owns storage file ",
                                         path, ": errno ", error));
  }
  if (info.st_uid != ::geteuid()) {
    return util::MakeStatus(
        absl::StatusCode::kPermissionDenied,
        absl::StrCat("Storage file ", path, " belongs to another user"));
  }
  return absl::OkStatus();
}

// A full disk or quota and another user's file survive a new file as they
// are; removing the file would only lose what it holds.
bool RemovalMayMend(const absl::Status& status) {
  return !StorageImpl::IsStorageFull(status) &&
         status.code() != absl::StatusCode::kPermissionDenied;
}

}  // namespace

ResetStorageImpl::FileFunctions ResetStorageImpl::RealFileFunctions() {
  return FileFunctions{&tarno::util::FileExists, &tarno::util::UnlinkFile,
                       &CheckOwnedByCurrentUser};
}

// Makes at most two attempts: when the first fails in a way a new file may mend, the database is
// removed and opened once more, and a second failure is final. The reset callback plays no part
// here, as no object exists yet to hold one.
absl::StatusOr<std::unique_ptr<ResetStorageImpl>> ResetStorageImpl::Create(
    int32_t storage_version, const std::string& path,
    std::shared_ptr<Logger> logger,
    std::unique_ptr<StorageValueProtector> protector,
    FileFunctions file_functions) {
  // Shared because one protector serves each store opened on this path: the object keeps it for
  // later resets, after the store that used it is gone.
  std::shared_ptr<StorageValueProtector> shared_protector(std::move(protector));
  absl::StatusOr<std::unique_ptr<StorageImpl>> store = OpenVersionedStorage(
      storage_version, path, logger, shared_protector, file_functions);
  if (!store.ok()) {
    if (!RemovalMayMend(store.status())) return store.status();
    Log(*logger, Logger::kInfo,
        absl::StrCat("Resetting storage after error during init: ",
                     util::StatusToString(store.status())));
    absl::Status removed = RemoveDatabaseFile(path, file_functions);
    if (!removed.ok()) return removed;
    store = OpenVersionedStorage(storage_version, path, logger,
                                 shared_protector, file_functions);
    if (!store.ok()) return store.status();
  }
  return std::unique_ptr<ResetStorageImpl>(new ResetStorageImpl(
      *std::move(store), storage_version, path, std::move(shared_protector),
      std::move(logger), std::move(file_functions)));
}

ResetStorageImpl::ResetStorageImpl(
    std::unique_ptr<StorageImpl> store, int32_t storage_version,
    std::string path, std::shared_ptr<StorageValueProtector> protector,
    std::shared_ptr<Logger> logger, FileFunctions file_functions)
    : store_(std::move(store)),
      storage_version_(storage_version),
      path_(std::move(path)),
      protector_(std::move(protector)),
      logger_(std::move(logger)),
      reset_callback_([] {}),
      file_functions_(std::move(file_functions)) {}

// An empty function is allowed and turns the notice off, since ResetDatabaseFile tests the
// callback before calling it.
void ResetStorageImpl::SetResetCallback(std::function<void()> callback) {
  reset_callback_ = std::move(callback);
}

// Takes no lock itself: SetAll locks mu_, and an absl::Mutex cannot be locked twice by one thread.
bool ResetStorageImpl::Set(const std::string& key, const std::string& value) {
  return SetAll({{key, value}});
}

bool ResetStorageImpl::SetAll(
    const std::map<std::string, std::string>& values) {
  absl::MutexLock lock(&mu_);
  // The store is null after a reset that failed. Such a call only retries the reset and returns
  // false even if that works; the values are not written, and the next call finds the new store.
  if (store_ == nullptr) {
    ResetAfterFailure();
    return false;
  }
  return SettleOutcome(store_->TrySetAll(values));
}

bool ResetStorageImpl::Get(const std::string& key, std::string* value) {
  absl::MutexLock lock(&mu_);
  if (store_ == nullptr) {
    ResetAfterFailure();
    return false;
  }
  return SettleOutcome(store_->TryGet(key, value));
}

std::vector<std::string> ResetStorageImpl::GetKeys(const std::string& prefix) {
  absl::MutexLock lock(&mu_);
  if (store_ == nullptr) {
    ResetAfterFailure();
    return {};
  }
  // The caller gets an empty list both for a failure and for no match. A failure still goes
  // through SettleOutcome, so it can reset the file.
  absl::StatusOr<std::vector<std::string>> keys =
      store_->GetKeysInternal(prefix);
  if (keys.ok()) return *std::move(keys);
  SettleOutcome(keys.status());
  return {};
}

// Expects mu_ to be held. False means that the operation did not succeed, even when the reset it
// set off did: nothing is retried on the new file.
bool ResetStorageImpl::SettleOutcome(const absl::Status& status) {
  if (status.ok()) return true;
  if (StorageImpl::IsStorageFull(status)) {
    Log(*logger_, Logger::kWarning,
        absl::StrCat("Keeping database file, the disk or quota is full: ",
                     path_));
    return false;
  }
  ResetAfterFailure();
  return false;
}

absl::StatusOr<std::unique_ptr<StorageImpl>>
ResetStorageImpl::OpenVersionedStorage(
    int32_t storage_version, const std::string& path,
    const std::shared_ptr<Logger>& logger,
    const std::shared_ptr<StorageValueProtector>& protector,
    const FileFunctions& file_functions) {
  // Must be asked before the store is opened, since opening creates a missing file. Asked later, a
  // new file would look like an old one without a marker and be cleared for nothing.
  const bool existed = file_functions.file_exists(path, /*follow_links=*/true);
  absl::StatusOr<std::unique_ptr<StorageImpl>> opened =
      StorageImpl::Create(path, logger, protector);
  if (!opened.ok()) return opened.status();
  std::unique_ptr<StorageImpl> store = *std::move(opened);
  const std::string version_key =
      absl::StrCat(kVersionKeyPrefix, storage_version);
  if (existed) {
    std::string marker;
    // A failed read leaves the marker empty, and the file is cleared; a
    // full disk is no reason to.
    absl::Status read = store->TryGet(version_key, &marker);
    if (StorageImpl::IsStorageFull(read)) return read;
    if (marker != kVersionMarker) {
      Log(*logger, Logger::kInfo,
          absl::StrCat("Clearing storage file for update to version: ",
                       storage_version));
      // Closes the old store before its files are unlinked; otherwise it would still hold the
      // deleted database open while a new one is made at the same path.
      store.reset();
      absl::Status removed = RemoveDatabaseFile(path, file_functions);
      if (!removed.ok()) return removed;
      opened = StorageImpl::Create(path, logger, protector);
      if (!opened.ok()) return opened.status();
      store = *std::move(opened);
    }
  }
  // Written on every open, even when the marker was already there, so a store that cannot be
  // written fails here and not at the first Set.
  absl::Status marked = store->TrySetAll({{version_key, kVersionMarker}});
  // Keeps a full disk apart from the kInternal below, which RemovalMayMend lets through: reported
  // as that, it would make Create delete a file worth keeping.
  if (StorageImpl::IsStorageFull(marked)) {
    return util::MakeStatus(
        absl::StatusCode::kResourceExhausted,
        absl::StrCat("Failure setting storage version: ", marked.message()));
  }
  if (!marked.ok()) {
    return util::MakeStatus(absl::StatusCode::kInternal,
                            "Failure setting storage version");
  }
  return store;
}

absl::Status ResetStorageImpl::RemoveDatabaseFile(
    const std::string& path, const FileFunctions& file_functions) {
  // Nothing is removed unless every file is the user's own.
  absl::Status owned = file_functions.check_owner(path);
  for (const char* suffix : kCompanionSuffixes) {
    // The first failed check skips the later ones, so its error is the one returned.
    if (owned.ok()) owned = file_functions.check_owner(absl::StrCat(path, suffix));
  }
  if (!owned.ok()) return owned;
  // The companions go first: should the file itself stay, the next reset
  // finds it as it was and tries again.
  for (const char* suffix : kCompanionSuffixes) {
    absl::Status status =
        UnlinkUnlessMissing(absl::StrCat(path, suffix), file_functions);
    if (!status.ok()) return status;
  }
  return UnlinkUnlessMissing(path, file_functions);
}

absl::Status ResetStorageImpl::ResetDatabaseFile() {
  Log(*logger_, Logger::kWarning,
      absl::StrCat("Attempting to reset database file: ", path_));
  // From here until the new store is assigned, store_ is null. An early return leaves it so, and
  // the null checks in SetAll, Get and GetKeys then start another reset on the next call.
  store_.reset();
  absl::Status status = RemoveDatabaseFile(path_, file_functions_);
  if (!status.ok()) return status;
  absl::StatusOr<std::unique_ptr<StorageImpl>> store = OpenVersionedStorage(
      storage_version_, path_, logger_, protector_, file_functions_);
  if (!store.ok()) return store.status();
  store_ = *std::move(store);
  Log(*logger_, Logger::kWarning,
      absl::StrCat("Successfully reset database file: ", path_));
  // Runs with mu_ still held by the call that hit the failure, so the callback must not call Set,
  // SetAll, Get or GetKeys on this object: it would deadlock. The new store is already in place
  // and holds just the version marker.
  if (reset_callback_) reset_callback_();
  return absl::OkStatus();
}

// The error ends in the log, because the callers report only false or an empty list. What remains
// of a failed reset is the null store_, which makes the next call try again.
void ResetStorageImpl::ResetAfterFailure() {
  absl::Status status = ResetDatabaseFile();
  if (!status.ok()) {
    Log(*logger_, Logger::kError,
        absl::StrCat("Failure resetting database file: ", status.message()));
  }
}

}  // namespace components
}  // namespace portablevantarel
