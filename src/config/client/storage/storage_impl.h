// StorageImpl: the configuration core's key/value store in one SQLite
// database file, every value sealed by the value protector on its way in.
#ifndef KEST_CONFIG_CLIENT_STORAGE_STORAGE_IMPL_H_
#define KEST_CONFIG_CLIENT_STORAGE_STORAGE_IMPL_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "base/status/source_location.h"
#include "config/client/storage/storage_value_protector.h"
#include "config/core/logger.h"
#include "config/core/storage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace portablevantarel {
namespace components {

// The file holds one table, VantarelValues(Key TEXT, Value BLOB); a value is
// never stored empty, since writing an empty value deletes the row. One
// mutex serialises every operation of a store, so its prepared statements
// are never shared between threads. Every statement is reset after use and
// the connection waits for other connections' locks (up to
// kBusyTimeoutMilliseconds) instead of failing, so several stores, in one
// process or several, can share one file.
class StorageImpl : public experiments::vantarel::Storage {
 public:
  static constexpr int kBusyTimeoutMilliseconds = 10000;

  // Opens (creating it, readable by its owner only, when missing) the
  // database file at the UTF-8 `path`, checks that it is a database, makes
  // the table and prepares the statements. `logger` must not be null;
  // without a `protector` values are stored unchanged. Failures are
  // INTERNAL with SQLite's error text, or RESOURCE_EXHAUSTED when the disk
  // or the quota is full (see IsStorageFull).
  static absl::StatusOr<std::unique_ptr<StorageImpl>> Create(
      const std::string& path,
      std::shared_ptr<experiments::vantarel::Logger> logger,
      std::shared_ptr<StorageValueProtector> protector);

  StorageImpl(const StorageImpl&) = delete;
  StorageImpl& operator=(const StorageImpl&) = delete;
  ~StorageImpl() override;

  // Set, SetAll and Get log a failure at ERROR through the logger.
  bool Set(const std::string& key, const std::string& value) override;
  bool SetAll(const std::map<std::string, std::string>& values) override;
  bool Get(const std::string& key, std::string* value) override;
  std::vector<std::string> GetKeys(const std::string& prefix) override;

  // SetAll and Get with the failure, already logged, as a status.
  absl::Status TrySetAll(const std::map<std::string, std::string>& values);
  absl::Status TryGet(const std::string& key, std::string* value);

  // Whether a failure of this store (or of its protector) comes from a
  // full disk or quota: the file is sound and only the write was refused.
  static bool IsStorageFull(const absl::Status& status);

  // The keys whose bytes begin with `prefix` (letter case counts, no
  // character is a wildcard), in the order SQLite returns them. Logs
  // nothing.
  absl::StatusOr<std::vector<std::string>> GetKeysInternal(
      std::string_view prefix);

 private:
  StorageImpl(sqlite3* db, sqlite3_stmt* insert_statement,
              sqlite3_stmt* delete_statement, sqlite3_stmt* value_statement,
              sqlite3_stmt* keys_statement,
              std::shared_ptr<experiments::vantarel::Logger> logger,
              std::shared_ptr<StorageValueProtector> protector);

  absl::Status SetAllInternal(const std::map<std::string, std::string>& values);
  absl::StatusOr<std::string> GetInternal(const std::string& key);
  absl::Status InsertOrReplace(const std::string& key, const std::string& value)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  absl::Status DeleteKey(const std::string& key)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Statement steps; every failure is INTERNAL, or RESOURCE_EXHAUSTED for
  // a full disk or quota.
  static absl::Status InitializeDatabaseHandle(const std::string& path,
                                               sqlite3** db);
  static absl::Status Execute(sqlite3* db, const char* sql);
  static absl::Status PrepareStatement(sqlite3* db, const char* sql,
                                       sqlite3_stmt** statement);
  static absl::Status ResetStatement(sqlite3_stmt* statement);
  static absl::Status BindTextParam(sqlite3_stmt* statement, int index,
                                    const std::string& text);
  static absl::Status BindNullParam(sqlite3_stmt* statement, int index);
  static absl::Status BindBlobParam(sqlite3_stmt* statement,
                                    std::string_view bytes);
  static absl::Status StepStatement(sqlite3_stmt* statement);

  // One ERROR line: `prefix` and the status's message, without its code.
  void LogError(const char* prefix, const absl::Status& status,
                absl::SourceLocation location = absl::SourceLocation::current());

  sqlite3* const db_ ABSL_GUARDED_BY(mu_);
  sqlite3_stmt* const insert_statement_ ABSL_GUARDED_BY(mu_);
  sqlite3_stmt* const delete_statement_ ABSL_GUARDED_BY(mu_);
  sqlite3_stmt* const value_statement_ ABSL_GUARDED_BY(mu_);
  sqlite3_stmt* const keys_statement_ ABSL_GUARDED_BY(mu_);
  const std::shared_ptr<experiments::vantarel::Logger> logger_;
  const std::shared_ptr<StorageValueProtector> protector_;
  absl::Mutex mu_;
};

}  // namespace components
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_STORAGE_STORAGE_IMPL_H_
