// Test support for the storage tests: a temporary folder that also holds the
// data-protection key, a transparent fake protector, and direct SQLite access
// to a database file behind the store's back.
#ifndef KEST_CONFIG_CLIENT_STORAGE_TESTING_STORAGE_TEST_SUPPORT_H_
#define KEST_CONFIG_CLIENT_STORAGE_TESTING_STORAGE_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "config/client/storage/storage_value_protector.h"
#include "config/core/testing/capturing_logger.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/temp_folder.h"

namespace portablevantarel {
namespace testing {

// Seals as "sealed:" + the reversed plaintext. Protect fails for the value
// kUnprotectable; Unprotect fails for bytes that lack the "sealed:" mark.
class FakeProtector : public StorageValueProtector {
 public:
  static constexpr char kUnprotectable[] = "cannot be protected";

  absl::StatusOr<std::string> Protect(std::string_view plaintext) override;
  absl::StatusOr<std::string> Unprotect(
      std::string_view protected_data) override;
};

// A fresh folder per test, with the user's data-protection key kept in it.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string DatabasePath() const { return folder_.Child("storage.db"); }

  kest::win32::testing::TempFolder folder_;
  std::shared_ptr<experiments::vantarel::testing::CapturingLogger> logger_ =
      std::make_shared<experiments::vantarel::testing::CapturingLogger>();
};

// Direct access to the VantarelValues table of the file at `path`; each call
// opens and closes its own connection. Failures are test failures.
struct RawDatabase {
  // The stored bytes of `key`, or "<absent>".
  static std::string Value(const std::string& path, const std::string& key);
  static void SetValue(const std::string& path, const std::string& key,
                       std::string_view bytes);
  // Every key, in ascending byte order.
  static std::vector<std::string> Keys(const std::string& path);
  // "type name sql" for every table of the schema.
  static std::vector<std::string> Tables(const std::string& path);
  // Runs `sql` on a new connection, which keeps no lock afterwards.
  static void Execute(const std::string& path, const std::string& sql);
};

// The whole file as bytes.
std::string FileBytes(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

}  // namespace testing
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_STORAGE_TESTING_STORAGE_TEST_SUPPORT_H_
