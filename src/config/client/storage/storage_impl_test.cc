// StorageImpl against real SQLite files: the schema, the all-or-nothing
// SetAll, sealed values in the file, exact key prefixes and failures.
#include "config/client/storage/storage_impl.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "config/client/storage/dp_value_protector.h"
#include "config/client/storage/testing/storage_test_support.h"
#include "config/core/logger.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace portablevantarel {
namespace components {
namespace {

using ::experiments::vantarel::Logger;
using ::portablevantarel::testing::FakeProtector;
using ::portablevantarel::testing::FileBytes;
using ::portablevantarel::testing::RawDatabase;
using ::portablevantarel::testing::StorageTest;
using ::portablevantarel::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// Runs StorageImpl on real database files and checks each result from two sides: through the
// store's own methods, and through RawDatabase or FileBytes, which look at the same file without
// the store. Tests that need a working store get it from Open, while those about a failing start
// call Create directly to inspect its status. Stores share the fixture's logger_, so a test can
// count the ERROR lines its calls caused or show that there were none.
class StorageImplTest : public StorageTest {
 protected:
  // A null `protector` is passed on as it is, which gives a store that keeps plain values. A
  // failed Create marks the test as failed but returns null instead of stopping, so callers assert
  // on the pointer before using it.
  std::unique_ptr<StorageImpl> Open(
      std::shared_ptr<StorageValueProtector> protector =
          std::make_shared<FakeProtector>()) {
    absl::StatusOr<std::unique_ptr<StorageImpl>> store =
        StorageImpl::Create(DatabasePath(), logger_, std::move(protector));
    EXPECT_TRUE(store.ok()) << store.status();
    return store.ok() ? *std::move(store) : nullptr;
  }

  std::string GetOrDie(StorageImpl& store, const std::string& key) {
    // The marker differs from the empty string, so a Get that succeeds without writing to `value`
    // is noticed. A key with no row must come back as "".
    std::string value = "<unchanged>";
    EXPECT_TRUE(store.Get(key, &value)) << key;
    return value;
  }
};

TEST_F(StorageImplTest, CreatesOneTableReadableByItsOwnerOnly) {
  ASSERT_NE(Open(), nullptr);
  EXPECT_THAT(RawDatabase::Tables(DatabasePath()),
              ElementsAre("table VantarelValues CREATE TABLE "
                          "VantarelValues(Key   TEXT PRIMARY KEY NOT NULL, "
                          "Value BLOB             NOT NULL)"));
  struct stat info;
  ASSERT_EQ(::stat(DatabasePath().c_str(), &info), 0);
  // The mask drops the file type bits from st_mode; 0600 leaves read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(StorageImplTest, ReopensAnExistingFileWithItsValues) {
  // The temporary store is destroyed at the end of this statement, so its connection is gone
  // before the second Open and the value can only come from the file.
  ASSERT_TRUE(Open()->Set("key", "value"));
  std::unique_ptr<StorageImpl> store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(GetOrDie(*store, "key"), "value");
}

TEST_F(StorageImplTest, WritesReadsAndDeletes) {
  std::unique_ptr<StorageImpl> store = Open();
  ASSERT_NE(store, nullptr);
  // The length is explicit because the text starts with a zero byte: three escaped bytes, a space
  // and five letters make 9. Without it the string would be empty, and Set would delete instead of
  // write.
  const std::string binary("\0\x01\xff value", 9);
  EXPECT_TRUE(store->Set("a", "1"));
  EXPECT_TRUE(store->Set("a", "2"));  // replaces
  EXPECT_TRUE(store->Set("binary", binary));
  EXPECT_EQ(GetOrDie(*store, "a"), "2");
  EXPECT_EQ(GetOrDie(*store, "binary"), binary);
  EXPECT_EQ(GetOrDie(*store, "never written"), "");

  EXPECT_TRUE(store->Set("a", ""));  // deletes
  // Deleting a key that has no row counts as success, and so does an empty batch.
  EXPECT_TRUE(store->Set("missing", ""));
  EXPECT_TRUE(store->SetAll({}));
  EXPECT_TRUE(store->SetAll({{"b", "3"}, {"binary", ""}, {"gone", ""}}));
  EXPECT_EQ(GetOrDie(*store, "a"), "");
  EXPECT_THAT(store->GetKeys(""), ElementsAre("b"));
  EXPECT_THAT(RawDatabase::Keys(DatabasePath()), ElementsAre("b"));
  // Reading an absent key or deleting one must not be logged as an error either.
  EXPECT_THAT(logger_->lines(), IsEmpty());
}

TEST_F(StorageImplTest, SetAllLeavesNothingWhenAnEntryFails) {
  std::unique_ptr<StorageImpl> store = Open();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->SetAll({{"a", "old"}, {"c", "old"}}));

  // The map orders its entries a, b, c, so the refused value lies between a replacement and a
  // deletion, and neither of them may take effect.
  EXPECT_FALSE(store->SetAll({{"a", "new"},
                              {"b", FakeProtector::kUnprotectable},
                              {"c", ""}}));
  EXPECT_EQ(GetOrDie(*store, "a"), "old");
  EXPECT_EQ(GetOrDie(*store, "b"), "");
  EXPECT_EQ(GetOrDie(*store, "c"), "old");
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "SetAll() error: fake protector refuses this value"),
            1);
  // The failed transaction is over: the next one commits.
  EXPECT_TRUE(store->Set("a", "newer"));
  EXPECT_EQ(GetOrDie(*store, "a"), "newer");
}

TEST_F(StorageImplTest, FileHoldsOnlySealedValues) {
  auto protector = std::make_shared<windows::DpValueProtector>();
  std::unique_ptr<StorageImpl> store = Open(protector);
  ASSERT_NE(store, nullptr);
  const std::string secret = "registration info 0123456789";
  ASSERT_TRUE(store->Set("key", secret));

  const std::string stored = RawDatabase::Value(DatabasePath(), "key");
  EXPECT_THAT(stored, Not(HasSubstr(secret)));
  absl::StatusOr<std::string> opened = protector->Unprotect(stored);
  ASSERT_TRUE(opened.ok()) << opened.status();
  EXPECT_EQ(*opened, secret);
  // Closing the store first means the file is searched in its final state. The search covers every
  // byte of it, not just the row's value.
  store.reset();
  EXPECT_THAT(FileBytes(DatabasePath()), Not(HasSubstr(secret)));
}

TEST_F(StorageImplTest, StoresValuesUnchangedWithoutAProtector) {
  std::unique_ptr<StorageImpl> store = Open(nullptr);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Set("key", "plain"));
  EXPECT_EQ(RawDatabase::Value(DatabasePath(), "key"), "plain");
  EXPECT_EQ(GetOrDie(*store, "key"), "plain");
}

TEST_F(StorageImplTest, GetFailsForAValueThatCannotBeUnprotected) {
  std::unique_ptr<StorageImpl> store = Open();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Set("key", "value"));
  RawDatabase::SetValue(DatabasePath(), "key", "not sealed");

  // A failed Get must leave the caller's string alone, unlike a Get for an absent key, which
  // succeeds and empties it.
  std::string value = "before";
  EXPECT_FALSE(store->Get("key", &value));
  EXPECT_EQ(value, "before");
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Get() error: fake protector: not a sealed value"),
            1);
}

// Keys compare byte for byte: no wildcard, no case folding, and prefixes
// that end inside a multi-byte character or in 0xFF bytes still match.
TEST_F(StorageImplTest, GetKeysListsExactlyTheKeysWithThePrefix) {
  // The near misses are deliberate: "registeredXpackage/b" would match if `_` were a wildcard, and
  // "REGISTERED_PACKAGE/c" if case were ignored. The literal before "a" is split because a hex
  // escape would otherwise take the letter as another digit.
  const std::vector<std::string> kKeys = {
      "registered_package/a", "registeredXpackage/b", "REGISTERED_PACKAGE/c",
      "a%b",                  "axb",                  "a_c",
      "abc",                  "\xc3\xa9t\xc3\xa9",    "\xc3\xa9",
      "\xff\xff",             "\xff\xff" "a",         "\xff\xfe",
  };
  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  } const kCases[] = {
      {"", kKeys},
      {"registered_package/", {"registered_package/a"}},
      {"a_", {"a_c"}},
      {"a%", {"a%b"}},
      {"A", {}},
      {"registered_package/a", {"registered_package/a"}},
      {"\xc3", {"\xc3\xa9t\xc3\xa9", "\xc3\xa9"}},
      {"\xff", {"\xff\xff", "\xff\xff" "a", "\xff\xfe"}},
      {"\xff\xff", {"\xff\xff", "\xff\xff" "a"}},
      {"\xff\xff" "a", {"\xff\xff" "a"}},
      {"zzz", {}},
  };
  std::unique_ptr<StorageImpl> store = Open();
  ASSERT_NE(store, nullptr);
  // The value must not be empty, or Set would delete the key.
  for (const std::string& key : kKeys) ASSERT_TRUE(store->Set(key, "v"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.prefix);
    // The order of the keys is left to SQLite, so only the set is compared.
    EXPECT_THAT(store->GetKeys(c.prefix), UnorderedElementsAreArray(c.keys));
  }
}

TEST_F(StorageImplTest, CreateFailsForAFileThatIsNotADatabase) {
  // SQLite takes an empty file for a new database, so the file needs content that lacks the
  // database header.
  WriteFile(DatabasePath(), std::string(4096, 'p'));
  absl::StatusOr<std::unique_ptr<StorageImpl>> store =
      StorageImpl::Create(DatabasePath(), logger_, nullptr);
  EXPECT_EQ(store.status().code(), absl::StatusCode::kInternal);
  // The message names Execute because SQLite reads the header only when the first statement needs
  // it, not on opening.
  EXPECT_EQ(store.status().message(), "Execute error: file is not a database");
}

TEST_F(StorageImplTest, CreateFailsWhenTheFileCannotBeOpened) {
  // SQLite creates a missing file but not a missing folder, so this fails in the opening step,
  // before any SQL runs.
  absl::StatusOr<std::unique_ptr<StorageImpl>> store = StorageImpl::Create(
      folder_.Child("missing_folder/storage.db"), logger_, nullptr);
  EXPECT_EQ(store.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(store.status().message(),
            "InitializeDatabaseHandle error: unable to open database file");
}

}  // namespace
}  // namespace components
}  // namespace portablevantarel
