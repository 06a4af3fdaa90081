// Test support for the storage tests.
#include "config/client/storage/testing/storage_test_support.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "platform/win32/testing/data_protection_key.h"

namespace portablevantarel {
namespace testing {
namespace {

// Gives tests a way to a database file and its raw bytes that bypasses the store. Each RawDatabase
// call builds a temporary Connection that lives to the end of the statement, so the file is
// opened, queried and closed before the call returns. Query drives the SQL, while the caller's
// lambdas bind parameters and copy columns out. The fake protector keeps sealed values readable,
// and the fixture points the data-protection key at its own folder during SetUp.
constexpr std::string_view kSealedMark = "sealed:";

// One connection for the length of a scope.
class Connection {
 public:
  explicit Connection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
  }
  // SQLite refuses to close a connection with unfinalized statements, so Query finalizes its
  // statement before returning.
  ~Connection() { sqlite3_close(db_); }

  // Runs `sql` with `bind` applied to it, calling `row` for each row.
  template <typename Bind, typename Row>
  void Query(const std::string& sql, Bind bind, Row row) {
    sqlite3_stmt* statement = nullptr;
    // A failed prepare returns from Query at once, so neither `bind` nor `row` sees a null
    // statement and the caller's result keeps its initial value.
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db_);
    bind(statement);
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
    // The loop ends on the first code other than SQLITE_ROW, so an error while stepping shows up
    // here.
    EXPECT_EQ(result, SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string Column(sqlite3_stmt* statement, int column) {
  // SQLite returns null for a zero-length blob as well as for NULL, so both become an empty
  // string. The bytes are copied because the pointer does not survive the next step.
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  return data == nullptr ? std::string()
                         : std::string(static_cast<const char*>(data), size);
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(),
                    static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

absl::StatusOr<std::string> FakeProtector::Protect(std::string_view plaintext) {
  if (plaintext == kUnprotectable) {
    return absl::FailedPreconditionError("fake protector refuses this value");
  }
  // "abc" becomes "sealed:cba", so a test can tell stored bytes from plaintext by eye.
  return std::string(kSealedMark) +
         std::string(plaintext.rbegin(), plaintext.rend());
}

absl::StatusOr<std::string> FakeProtector::Unprotect(
    std::string_view protected_data) {
  if (!protected_data.starts_with(kSealedMark)) {
    return absl::DataLossError("fake protector: not a sealed value");
  }
  // With the mark gone, "cba" reverses to "abc"; a bare "sealed:" gives an empty string.
  protected_data.remove_prefix(kSealedMark.size());
  return std::string(protected_data.rbegin(), protected_data.rend());
}

void StorageTest::SetUp() {
  // A fatal failure here skips the test body, but TearDown still runs.
  ASSERT_FALSE(folder_.path().empty());
  kest::win32::testing::SetDataProtectionKeyFolderForTesting(
      folder_.Child("key"));
}

void StorageTest::TearDown() {
  kest::win32::testing::SetDataProtectionKeyFolderForTesting("");
}

std::string RawDatabase::Value(const std::string& path,
                               const std::string& key) {
  // Stays in place only when no row matches; a key stored with an empty value returns an empty
  // string.
  std::string value = "<absent>";
  Connection(path).Query(
      "SELECT Value FROM VantarelValues WHERE Key = ?1;",
      [&](sqlite3_stmt* statement) { BindText(statement, 1, key); },
      [&](sqlite3_stmt* statement) { value = Column(statement, 0); });
  return value;
}

void RawDatabase::SetValue(const std::string& path, const std::string& key,
                           std::string_view bytes) {
  Connection(path).Query(
      "INSERT OR REPLACE INTO VantarelValues (Key, Value) VALUES (?1, ?2);",
      [&](sqlite3_stmt* statement) {
        BindText(statement, 1, key);
        sqlite3_bind_blob(statement, 2, bytes.data(),
                          static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      },
      [](sqlite3_stmt*) {});
}

std::vector<std::string> RawDatabase::Keys(const std::string& path) {
  std::vector<std::string> keys;
  Connection(path).Query(
      "SELECT Key FROM VantarelValues ORDER BY Key;", [](sqlite3_stmt*) {},
      [&](sqlite3_stmt* statement) { keys.push_back(Column(statement, 0)); });
  return keys;
}

std::vector<std::string> RawDatabase::Tables(const std::string& path) {
  std::vector<std::string> tables;
  Connection(path).Query(
      "SELECT type, name, sql FROM sqlite_master WHERE type = 'table';",
      [](sqlite3_stmt*) {},
      [&](sqlite3_stmt* statement) {
        tables.push_back(absl::StrCat(Column(statement, 0), " ",
                                      Column(statement, 1), " ",
                                      Column(statement, 2)));
      });
  return tables;
}

void RawDatabase::Execute(const std::string& path, const std::string& sql) {
  // Only the first statement in `sql` runs, because Query ignores the tail after it. Rows it
  // yields are dropped.
  Connection(path).Query(sql, [](sqlite3_stmt*) {}, [](sqlite3_stmt*) {});
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const std::string& path, std::string_view bytes) {
  // Binary mode prevents newline translation on Windows, and truncation leaves no tail of longer
  // old content.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(file.good()) << path;
}

}  // namespace testing
}  // namespace portablevantarel
