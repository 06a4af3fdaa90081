// ResetStorageImpl: the Storage the configuration core holds. It ties the
// database file to a storage version and replaces the file with a fresh one
// whenever an operation on it fails.
#ifndef KEST_CONFIG_CLIENT_STORAGE_RESET_STORAGE_IMPL_H_
#define KEST_CONFIG_CLIENT_STORAGE_RESET_STORAGE_IMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "config/client/storage/storage_impl.h"
#include "config/client/storage/storage_value_protector.h"
#include "config/core/logger.h"
#include "config/core/storage.h"

namespace portablevantarel {
namespace components {

// The file holds the entry "portablevantarel_client_storage_reset_version_key_"
// + version = "set" of the version that last opened it; opening it with any
// other version clears it. A failed Set, SetAll, Get or GetKeys deletes the
// file (with its "-journal" and "-wal" companions), opens a fresh one and
// calls the reset callback; the failed call still reports its failure.
// Two failures keep the file as it is, since deleting it would mend nothing:
// a full disk or quota (the operation fails, nothing is reset), and a file
// that belongs to another user (no file of another user is ever deleted).
//
// One mutex is held across each forwarded operation, the reset and the
// callback, so the callback must not call this store.
class ResetStorageImpl : public experiments::vantarel::Storage {
 public:
  // The file calls of the reset; tests replace them to inject failures.
  struct FileFunctions {
    std::function<bool(absl::string_view path, bool follow_links)>
        file_exists;
    std::function<absl::Status(absl::string_view path)> unlink_file;
    // OK when nothing is at `path` or it belongs to the process's user;
    // PERMISSION_DENIED "... belongs to another user" otherwise.
    std::function<absl::Status(absl::string_view path)> check_owner;
  };
  // tarno::util::FileExists, tarno::util::UnlinkFile and a check of the
  // file's owner against the process's effective user.
  static FileFunctions RealFileFunctions();

  // Opens the file at `path` for `storage_version`. When that fails, the
  // file is deleted and opened once more; only a failure to delete it or of
  // the second open fails the creation. A full disk or quota, or a file of
  // another user, fails the creation at once and leaves the file as it is. `logger` must not be null; the
  // `protector` (null allowed) is shared with every store opened.
  static absl::StatusOr<std::unique_ptr<ResetStorageImpl>> Create(
      int32_t storage_version, const std::string& path,
      std::shared_ptr<experiments::vantarel::Logger> logger,
      std::unique_ptr<StorageValueProtector> protector,
      FileFunctions file_functions = RealFileFunctions());

  ResetStorageImpl(const ResetStorageImpl&) = delete;
  ResetStorageImpl& operator=(const ResetStorageImpl&) = delete;
  ~ResetStorageImpl() override = default;

  // Called after every reset at run time, on the failing call's thread with
  // the store's mutex held. Not synchronised: set it before the store is
  // shared with other threads.
  void SetResetCallback(std::function<void()> callback);

  bool Set(const std::string& key, const std::string& value) override;
  bool SetAll(const std::map<std::string, std::string>& values) override;
  bool Get(const std::string& key, std::string* value) override;
  std::vector<std::string> GetKeys(const std::string& prefix) override;

 private:
  ResetStorageImpl(std::unique_ptr<StorageImpl> store, int32_t storage_version,
                   std::string path,
                   std::shared_ptr<StorageValueProtector> protector,
                   std::shared_ptr<experiments::vantarel::Logger> logger,
                   FileFunctions file_functions);

  static absl::StatusOr<std::unique_ptr<StorageImpl>> OpenVersionedStorage(
      int32_t storage_version, const std::string& path,
      const std::shared_ptr<experiments::vantarel::Logger>& logger,
      const std::shared_ptr<StorageValueProtector>& protector,
      const FileFunctions& file_functions);
  static absl::Status RemoveDatabaseFile(const std::string& path,
                                         const FileFunctions& file_functions);
  absl::Status ResetDatabaseFile() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void ResetAfterFailure() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // True for OK; after a failure resets the file unless the failure is
  // one a new file would not mend, and returns false.
  bool SettleOutcome(const absl::Status& status)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Null after a reset that could not delete or reopen the file.
  std::unique_ptr<StorageImpl> store_ ABSL_GUARDED_BY(mu_);
  absl::Mutex mu_;
  const int32_t storage_version_;
  const std::string path_;
  const std::shared_ptr<StorageValueProtector> protector_;
  const std::shared_ptr<experiments::vantarel::Logger> logger_;
  std::function<void()> reset_callback_;
  const FileFunctions file_functions_;
};

}  // namespace components
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_STORAGE_RESET_STORAGE_IMPL_H_
