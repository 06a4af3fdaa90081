// StorageImpl over SQLite's C interface: four statements prepared once and
// reset and rebound for every use; SetAll writes in one transaction.
#include "config/client/storage/storage_impl.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/status/source_location.h"
#include "base/status/status.h"

namespace portablevantarel {
namespace components {
namespace {

using experiments::vantarel::Logger;

constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS VantarelValues(Key   TEXT PRIMARY KEY NOT "
    "NULL, Value BLOB             NOT NULL);";
constexpr char kInsert[] =
    "INSERT OR REPLACE INTO VantarelValues (Key, Value) VALUES (?,?);";
constexpr char kDelete[] = "DELETE FROM VantarelValues WHERE Key=?;";
constexpr char kSelectValue[] = "SELECT Value FROM VantarelValues WHERE Key=?;";
// A range of the primary key instead of LIKE, which would treat "%" and "_"
// in the prefix as wildcards and fold ASCII case: keys compare with memcmp,
// so [prefix, bound) is exactly the keys that begin with the prefix. ?2 is
// NULL when no bound exists.
constexpr char kSelectKeys[] =
    "SELECT Key FROM VantarelValues WHERE Key >= ?1 AND (?2 IS NULL OR Key < "
    "?2);";

// The smallest text above every text that begins with `prefix`, or nothing
// when no such text exists (an empty prefix, or one of 0xFF bytes only).
std::optional<std::string> PrefixUpperBound(std::string_view prefix) {
  std::string bound(prefix);
  while (!bound.empty() && static_cast<unsigned char>(bound.back()) == 0xFF) {
    bound.pop_back();
  }
  if (bound.empty()) return std::nullopt;
  bound.back() = static_cast<char>(static_cast<unsigned char>(bound.back()) + 1);
  return bound;
}

absl::Status Internal(const std::string& message,
                      absl::SourceLocation location =
                          absl::SourceLocation::current()) {
  return util::MakeStatus(absl::StatusCode::kInternal, message, location);
}

// A failure handed up by a caller keeps its code and message and gains the
// caller's location.
absl::Status PassUp(absl::Status status, absl::SourceLocation location =
                                             absl::SourceLocation::current()) {
  util::AddSourceLocation(&status, location);
  return status;
}

// SQLite reports a full disk as SQLITE_FULL; a full quota (EDQUOT) reaches
// it as an I/O error with the system's errno behind it.
bool IsFullResult(sqlite3* db, int result) {
  const int primary = result & 0xff;
  if (primary == SQLITE_FULL) return true;
  if (primary != SQLITE_IOERR || db == nullptr) return false;
  const int system_errno = sqlite3_system_errno(db);
  return system_errno == ENOSPC || system_errno == EDQUOT;
}

// The failure of a SQLite call that returned `result`.
absl::Status SqliteFailure(sqlite3* db, int result, const std::string& message,
                           absl::SourceLocation location =
                               absl::SourceLocation::current()) {
  return util::MakeStatus(IsFullResult(db, result)
                              ? absl::StatusCode::kResourceExhausted
                              : absl::StatusCode::kInternal,
                          message, location);
}

std::string ErrorText(sqlite3* db) {
  if (db == nullptr) return std::string();
  const char* text = sqlite3_errmsg(db);
  return text == nullptr ? std::string() : std::string(text);
}

// SQLite would create a missing file readable by everyone the umask allows;
// creating it empty (an empty file is an empty database) first makes it the
// owner's alone, and SQLite gives its journal the same mode. An existing
// file is left as it is; other failures show when SQLite opens the path.
void CreateOwnerOnlyFileIfMissing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd >= 0) ::close(fd);
}

// Ends a statement's run when it leaves scope, so that no statement keeps
// its read or write lock on the file between calls.
class ScopedReset {
 public:
  explicit ScopedReset(sqlite3_stmt* statement) : statement_(statement) {}
  ScopedReset(const ScopedReset&) = delete;
  ScopedReset& operator=(const ScopedReset&) = delete;
  // The result repeats the failure of the last step, already reported.
  ~ScopedReset() { sqlite3_reset(statement_); }

 private:
  sqlite3_stmt* const statement_;
};

std::string ColumnBytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data),
                     static_cast<size_t>(size));
}

}  // namespace

absl::StatusOr<std::unique_ptr<StorageImpl>> StorageImpl::Create(
    const std::string& path, std::shared_ptr<Logger> logger,
    std::shared_ptr<StorageValueProtector> protector) {
  sqlite3* db = nullptr;
  std::array<sqlite3_stmt*, 4> statements = {nullptr, nullptr, nullptr,
                                             nullptr};
  constexpr std::array<const char*, 4> kStatementTexts = {
      kInsert, kDelete, kSelectValue, kSelectKeys};
  absl::Status status = InitializeDatabaseHandle(path, &db);
  if (status.ok()) status = Execute(db, "PRAGMA quick_check;");
  if (status.ok()) status = Execute(db, kCreateTable);
  for (size_t i = 0; i < statements.size() && status.ok(); ++i) {
    status = PrepareStatement(db, kStatementTexts[i], &statements[i]);
  }
  if (!status.ok()) {
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    sqlite3_close(db);
    return PassUp(std::move(status));
  }
  return std::unique_ptr<StorageImpl>(
      new StorageImpl(db, statements[0], statements[1], statements[2],
                      statements[3], std::move(logger), std::move(protector)));
}

StorageImpl::StorageImpl(sqlite3* db, sqlite3_stmt* insert_statement,
                         sqlite3_stmt* delete_statement,
                         sqlite3_stmt* value_statement,
                         sqlite3_stmt* keys_statement,
                         std::shared_ptr<Logger> logger,
                         std::shared_ptr<StorageValueProtector> protector)
    : db_(db),
      insert_statement_(insert_statement),
      delete_statement_(delete_statement),
      value_statement_(value_statement),
      keys_statement_(keys_statement),
      logger_(std::move(logger)),
      protector_(std::move(protector)) {}

StorageImpl::~StorageImpl() {
  absl::MutexLock lock(&mu_);
  sqlite3_finalize(insert_statement_);
  sqlite3_finalize(delete_statement_);
  sqlite3_finalize(value_statement_);
  sqlite3_finalize(keys_statement_);
  sqlite3_close(db_);
}

bool StorageImpl::Set(const std::string& key, const std::string& value) {
  return SetAll({{key, value}});
}

bool StorageImpl::SetAll(const std::map<std::string, std::string>& values) {
  return TrySetAll(values).ok();
}

bool StorageImpl::Get(const std::string& key, std::string* value) {
  return TryGet(key, value).ok();
}

absl::Status StorageImpl::TrySetAll(
    const std::map<std::string, std::string>& values) {
  absl::Status status = SetAllInternal(values);
  if (!status.ok()) LogError("SetAll() error: ", status);
  return status;
}

absl::Status StorageImpl::TryGet(const std::string& key, std::string* value) {
  absl::StatusOr<std::string> result = GetInternal(key);
  if (!result.ok()) {
    LogError("Get() error: ", result.status());
    return result.status();
  }
  *value = *std::move(result);
  return absl::OkStatus();
}

bool StorageImpl::IsStorageFull(const absl::Status& status) {
  return status.code() == absl::StatusCode::kResourceExhausted;
}

std::vector<std::string> StorageImpl::GetKeys(const std::string& prefix) {
  absl::StatusOr<std::vector<std::string>> keys = GetKeysInternal(prefix);
  if (!keys.ok()) {
    LogError("GetKeys() error: ", keys.status());
    return {};
  }
  return *std::move(keys);
}

absl::Status StorageImpl::SetAllInternal(
    const std::map<std::string, std::string>& values) {
  absl::MutexLock lock(&mu_);
  absl::Status status = Execute(db_, "BEGIN TRANSACTION;");
  if (!status.ok()) return PassUp(std::move(status));
  for (const auto& [key, value] : values) {
    absl::Status entry =
        value.empty() ? DeleteKey(key) : InsertOrReplace(key, value);
    if (!entry.ok()) {
      // Some failures (a full disk among them) make SQLite roll the whole
      // transaction back itself; a second rollback would only fail with
      // "no transaction is active" and hide the real cause.
      if (sqlite3_get_autocommit(db_)) return PassUp(std::move(entry));
      absl::Status rollback = Execute(db_, "ROLLBACK;");
      return PassUp(rollback.ok() ? std::move(entry) : std::move(rollback));
    }
  }
  status = Execute(db_, "COMMIT;");
  if (!status.ok()) {
    // A commit that failed (the file stayed locked past the busy time-out)
    // leaves the transaction open; end it so that nothing of it lands later
    // and the next transaction can begin.
    if (!sqlite3_get_autocommit(db_)) {
      Execute(db_, "ROLLBACK;").IgnoreError();
    }
    return PassUp(std::move(status));
  }
  return absl::OkStatus();
}

absl::Status StorageImpl::InsertOrReplace(const std::string& key,
                                          const std::string& value) {
  absl::Status status = ResetStatement(insert_statement_);
  if (status.ok()) status = BindTextParam(insert_statement_, 1, key);
  if (!status.ok()) return PassUp(std::move(status));
  if (protector_ != nullptr) {
    absl::StatusOr<std::string> sealed = protector_->Protect(value);
    if (!sealed.ok()) return PassUp(sealed.status());
    status = BindBlobParam(insert_statement_, *sealed);
  } else {
    status = BindBlobParam(insert_statement_, value);
  }
  if (!status.ok()) return PassUp(std::move(status));
  ScopedReset reset(insert_statement_);
  status = StepStatement(insert_statement_);
  if (!status.ok()) return PassUp(std::move(status));
  return absl::OkStatus();
}

absl::Status StorageImpl::DeleteKey(const std::string& key) {
  absl::Status status = ResetStatement(delete_statement_);
  if (status.ok()) status = BindTextParam(delete_statement_, 1, key);
  if (!status.ok()) return PassUp(std::move(status));
  ScopedReset reset(delete_statement_);
  status = StepStatement(delete_statement_);
  if (!status.ok()) return PassUp(std::move(status));
  return absl::OkStatus();
}

absl::StatusOr<std::string> StorageImpl::GetInternal(const std::string& key) {
  absl::MutexLock lock(&mu_);
  absl::Status status = ResetStatement(value_statement_);
  if (status.ok()) status = BindTextParam(value_statement_, 1, key);
  if (!status.ok()) return PassUp(std::move(status));
  std::string stored;
  {
    ScopedReset reset(value_statement_);
    const int result = sqlite3_step(value_statement_);
    if (result == SQLITE_DONE) return std::string();
    if (result != SQLITE_ROW || sqlite3_column_count(value_statement_) < 1) {
      return SqliteFailure(db_, result,
                           absl::StrCat("GetInternal error: ", ErrorText(db_)));
    }
    stored = ColumnBytes(value_statement_, 0);
  }  // The read lock is released before the value is unprotected.
  if (protector_ == nullptr) return stored;
  absl::StatusOr<std::string> plaintext = protector_->Unprotect(stored);
  if (!plaintext.ok()) return PassUp(plaintext.status());
  return plaintext;
}

absl::StatusOr<std::vector<std::string>> StorageImpl::GetKeysInternal(
    std::string_view prefix) {
  absl::MutexLock lock(&mu_);
  absl::Status status = ResetStatement(keys_statement_);
  if (status.ok()) {
    status = BindTextParam(keys_statement_, 1, std::string(prefix));
  }
  if (status.ok()) {
    const std::optional<std::string> bound = PrefixUpperBound(prefix);
    status = bound.has_value() ? BindTextParam(keys_statement_, 2, *bound)
                               : BindNullParam(keys_statement_, 2);
  }
  if (!status.ok()) return PassUp(std::move(status));
  ScopedReset reset(keys_statement_);
  std::vector<std::string> keys;
  int result;
  while ((result = sqlite3_step(keys_statement_)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(keys_statement_);
    for (int column = 0; column < columns; ++column) {
      const unsigned char* text = sqlite3_column_text(keys_statement_, column);
      keys.emplace_back(text == nullptr ? ""
                                        : reinterpret_cast<const char*>(text));
    }
  }
  if (result != SQLITE_DONE) {
    return SqliteFailure(
        db_, result, absl::StrCat("GetKeysInternal error: ", ErrorText(db_)));
  }
  return keys;
}

absl::Status StorageImpl::InitializeDatabaseHandle(const std::string& path,
                                                   sqlite3** db) {
  CreateOwnerOnlyFileIfMissing(path);
  if (sqlite3_open(path.c_str(), db) != SQLITE_OK) {
    return Internal(
        absl::StrCat("InitializeDatabaseHandle error: ", ErrorText(*db)));
  }
  // Another connection's lock is waited out rather than reported as
  // "database is locked", which would make the owner reset the file.
  sqlite3_busy_timeout(*db, kBusyTimeoutMilliseconds);
  return absl::OkStatus();
}

absl::Status StorageImpl::Execute(sqlite3* db, const char* sql) {
  const int result = sqlite3_exec(db, sql, /*callback=*/nullptr,
                                  /*arg=*/nullptr, /*errmsg=*/nullptr);
  if (result != SQLITE_OK) {
    return SqliteFailure(db, result,
                         absl::StrCat("Execute error: ", ErrorText(db)));
  }
  return absl::OkStatus();
}

absl::Status StorageImpl::PrepareStatement(sqlite3* db, const char* sql,
                                           sqlite3_stmt** statement) {
  if (sqlite3_prepare_v2(db, sql, -1, statement, /*pzTail=*/nullptr) !=
      SQLITE_OK) {
    return Internal(absl::StrCat("PrepareStatement error: ", ErrorText(db)));
  }
  return absl::OkStatus();
}

absl::Status StorageImpl::ResetStatement(sqlite3_stmt* statement) {
  const int result = sqlite3_reset(statement);
  if (result != SQLITE_OK) {
    return Internal(absl::StrCat("ResetStatement: error code: ", result));
  }
  return absl::OkStatus();
}

absl::Status StorageImpl::BindTextParam(sqlite3_stmt* statement, int index,
                                        const std::string& text) {
  const int result =
      sqlite3_bind_text(statement, index, text.c_str(), -1, SQLITE_TRANSIENT);
  if (result != SQLITE_OK) {
    return Internal(absl::StrCat("BindTextParam: error code: ", result));
  }
  return absl::OkStatus();
}

absl::Status StorageImpl::BindNullParam(sqlite3_stmt* statement, int index) {
  const int result = sqlite3_bind_null(statement, index);
  if (result != SQLITE_OK) {
    return Internal(absl::StrCat("BindNullParam: error code: ", result));
  }
  return absl::OkStatus();
}

absl::Status StorageImpl::BindBlobParam(sqlite3_stmt* statement,
                                        std::string_view bytes) {
  // The count is an int: a longer blob is refused as SQLite would refuse it.
  const int result =
      bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())
          ? SQLITE_TOOBIG
          : sqlite3_bind_blob(statement, 2, bytes.data(),
                              static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (result != SQLITE_OK) {
    return Internal(absl::StrCat("BindBlobParam: error code: ", result));
  }
  return absl::OkStatus();
}

absl::Status StorageImpl::StepStatement(sqlite3_stmt* statement) {
  const int result = sqlite3_step(statement);
  if (result == SQLITE_DONE) return absl::OkStatus();
  sqlite3* const db = sqlite3_db_handle(statement);
  if (IsFullResult(db, result)) {
    // The number alone would not tell the reader of the log the cause.
    return SqliteFailure(db, result,
                         absl::StrCat("StepStatement: error code: ", result,
                                      " (", ErrorText(db), ")"));
  }
  return Internal(absl::StrCat("StepStatement: error code: ", result));
}

void StorageImpl::LogError(const char* prefix, const absl::Status& status,
                           absl::SourceLocation location) {
  logger_->Log(Logger::kError, absl::StrCat(prefix, status.message()),
               location);
}

}  // namespace components
}  // namespace portablevantarel
