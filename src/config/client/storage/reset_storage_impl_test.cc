// ResetStorageImpl against real SQLite files: the version marker, recovery
// by deleting the file, failed deletions, failures that keep the file (a
// full disk, another user's file), and two stores sharing one file.
#include "config/client/storage/reset_storage_impl.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/file/file_system.h"
#include "config/client/storage/dp_value_protector.h"
#include "config/client/storage/testing/full_disk_vfs.h"
#include "config/client/storage/testing/storage_test_support.h"
#include "config/core/logger.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/winerror.h"

namespace portablevantarel {
namespace components {
namespace {

using ::experiments::vantarel::Logger;
using ::portablevantarel::testing::FileBytes;
using ::portablevantarel::testing::FullDiskVfs;
using ::portablevantarel::testing::RawDatabase;
using ::portablevantarel::testing::StorageTest;
using ::portablevantarel::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The expected text must match the key the store writes. A negative version keeps its sign, so
// version -2 gives a key ending in "_-2".
std::string MarkerKey(int version) {
  return absl::StrCat("portablevantarel_client_storage_reset_version_key_",
                      version);
}

// The real file calls, with unlinks recorded and, while `fail_unlink` holds
// a status, refused with it for the database file itself.
struct FileCalls {
  // A reset calls these functions on the thread of the failing operation, which need not be the
  // test's own thread, so the changeable fields are guarded.
  absl::Mutex mu;
  std::vector<std::string> unlinked ABSL_GUARDED_BY(mu);
  // Starts out as OK, which lets deletions go through until FailUnlink stores an error.
  absl::Status fail_unlink ABSL_GUARDED_BY(mu);
  bool foreign_database ABSL_GUARDED_BY(mu) = false;
  // Not guarded: SetUp fills it in before any store exists, and it stays unchanged after that.
  std::string database_path;

  // The returned functions capture this object, so it must outlive every store created with them.
  // Only the unlink and owner calls are replaced; file_exists stays the real one.
  ResetStorageImpl::FileFunctions Functions() {
    ResetStorageImpl::FileFunctions functions =
        ResetStorageImpl::RealFileFunctions();
    functions.unlink_file = [this](absl::string_view path) {
      absl::MutexLock lock(&mu);
      // Recorded before the refusal below, so the list holds attempted deletions as well as
      // successful ones.
      unlinked.emplace_back(path);
      // The refusal lasts until FailUnlink(OkStatus()) lifts it. The "-journal" and "-wal"
      // companions have other paths and are still really deleted.
      if (!fail_unlink.ok() && path == database_path) return fail_unlink;
      return tarno::util::UnlinkFile(path);
    };
    // This replaces the real owner check completely: every path passes until MakeDatabaseForeign
    // is called, and then only the database path is refused.
    functions.check_owner = [this](absl::string_view path) {
      absl::MutexLock lock(&mu);
      if (foreign_database && path == database_path) {
        return absl::PermissionDeniedError(
            absl::StrCat("Storage file ", path, " belongs to another user"));
      }
      return absl::OkStatus();
    };
    return functions;
  }
  void MakeDatabaseForeign() {
    absl::MutexLock lock(&mu);
    foreign_database = true;
  }
  void FailUnlink(absl::Status status) {
    absl::MutexLock lock(&mu);
    fail_unlink = std::move(status);
  }
  // Hands over the record and leaves it empty. Tests call it once to discard what opening the
  // store did, then again to see only the deletions of the step under test.
  std::vector<std::string> TakeUnlinked() {
    absl::MutexLock lock(&mu);
    return std::exchange(unlinked, {});
  }
};

class ResetStorageImplTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The injected failures compare against this path; left empty, they would match nothing and
    // the tests would run on the real outcome.
    files_.database_path = DatabasePath();
  }

  // Returns null after recording a test failure, so callers that go on using the store check for
  // null first. The callback is attached only once creation has succeeded, so a file replaced
  // during creation does not count in resets_.
  std::unique_ptr<ResetStorageImpl> Open(int version) {
    absl::StatusOr<std::unique_ptr<ResetStorageImpl>> store =
        ResetStorageImpl::Create(version, DatabasePath(), logger_,
                                 std::make_unique<windows::DpValueProtector>(),
                                 files_.Functions());
    EXPECT_TRUE(store.ok()) << store.status();
    if (!store.ok()) return nullptr;
    (*store)->SetResetCallback([this] { ++resets_; });
    return *std::move(store);
  }

  // Makes the next Get of "key" fail: its stored bytes no longer unprotect.
  void SpoilStoredValue() {
    // Writes the bytes straight into the database, bypassing the protector. SQLite still reads the
    // row without error; the failure comes later, from Unprotect in StorageImpl::GetInternal.
    RawDatabase::SetValue(DatabasePath(), "key", "no longer protected");
  }

  int ClearingLines(int version) {
    return logger_->Count(
        Logger::kInfo,
        absl::StrCat("Clearing storage file for update to version: ",
                     version));
  }

  FileCalls files_;
  // A plain int, changed by the callback under the mutex of the store that was reset. Tests with
  // threads read it only after joining them.
  int resets_ = 0;
};

TEST_F(ResetStorageImplTest, NewFileHoldsOnlyTheVersionMarker) {
  std::unique_ptr<ResetStorageImpl> store = Open(7);
  ASSERT_NE(store, nullptr);
  EXPECT_THAT(RawDatabase::Keys(DatabasePath()), ElementsAre(MarkerKey(7)));
  std::string marker;
  EXPECT_TRUE(store->Get(MarkerKey(7), &marker));
  EXPECT_EQ(marker, "set");
  // The marker passes through the protector like any other value, so its raw bytes differ from the
  // "set" that Get returns.
  EXPECT_NE(RawDatabase::Value(DatabasePath(), MarkerKey(7)), "set");
  // A file that did not exist before has no marker either, yet no clearing is logged for it,
  // unlike an existing file that lacks one.
  EXPECT_THAT(logger_->lines(), IsEmpty());
}

// Each step opens the file left by the one before. Version 3 finds "kept" on its second opening, 4
// clears it, and going back to 3 clears it again because the earlier marker for 3 went with the
// rest. The last two steps repeat this with a negative version.
TEST_F(ResetStorageImplTest, AnyVersionChangeClearsTheFileOnce) {
  struct Step {
    int version;
    bool cleared;       // the clearing line is logged
    const char* found;  // the value that the previous step left
  } const kSteps[] = {{3, false, ""},   {3, false, "kept"}, {4, true, ""},
                      {3, true, ""},    {-2, true, ""},     {-2, false, "kept"}};
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.version);
    logger_->Clear();
    {
      // The inner scope closes the store before the raw checks and before the next version opens
      // the file.
      std::unique_ptr<ResetStorageImpl> store = Open(step.version);
      ASSERT_NE(store, nullptr);
      std::string value;
      // A missing key is not an error: Get returns true and sets an empty value, which is why
      // cleared steps expect "".
      EXPECT_TRUE(store->Get("key", &value));
      EXPECT_EQ(value, step.found);
      ASSERT_TRUE(store->Set("key", "kept"));
    }
    EXPECT_EQ(ClearingLines(step.version), step.cleared ? 1 : 0);
    // Exactly one marker may remain. If old ones were left behind, returning to an earlier version
    // would look like no change at all.
    EXPECT_THAT(RawDatabase::Keys(DatabasePath()),
                ElementsAre("key", MarkerKey(step.version)));
  }
  // Clearing for a new version is part of opening, not a failed operation, so the callback stays
  // silent.
  EXPECT_EQ(resets_, 0);
}

TEST_F(ResetStorageImplTest, FileWithoutAnyMarkerIsCleared) {
  // The table has the name and columns StorageImpl uses, so its CREATE TABLE IF NOT EXISTS accepts
  // it and the missing marker is the only reason to clear.
  RawDatabase::Execute(DatabasePath(),
                       "CREATE TABLE VantarelValues(Key TEXT PRIMARY KEY NOT "
                       "NULL, Value BLOB NOT NULL);");
  RawDatabase::SetValue(DatabasePath(), "old", "value");
  // The returned store is a temporary, destroyed at the end of this statement, so the file is
  // closed again before it is inspected.
  ASSERT_NE(Open(1), nullptr);
  EXPECT_EQ(ClearingLines(1), 1);
  EXPECT_THAT(RawDatabase::Keys(DatabasePath()), ElementsAre(MarkerKey(1)));
}

TEST_F(ResetStorageImplTest, FileThatIsNotADatabaseIsReplacedAtCreation) {
  WriteFile(DatabasePath(), "plain text, not a database");
  ASSERT_NE(Open(1), nullptr);
  const std::vector<std::string> messages = logger_->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0],
              StartsWith("Resetting storage after error during init: "
                         "INTERNAL: Execute error: file is not a database"));
  EXPECT_THAT(RawDatabase::Keys(DatabasePath()), ElementsAre(MarkerKey(1)));
}

TEST_F(ResetStorageImplTest, CreationFailsWhenTheBadFileCannotBeDeleted) {
  WriteFile(DatabasePath(), "plain text, not a database");
  files_.FailUnlink(absl::PermissionDeniedError("injected"));
  // Calls Create directly, since Open would record the expected failure as a test failure.
  absl::StatusOr<std::unique_ptr<ResetStorageImpl>> store =
      ResetStorageImpl::Create(1, DatabasePath(), logger_, nullptr,
                               files_.Functions());
  // The deletion's own error is what the caller gets, not the database error that led to it.
  EXPECT_EQ(store.status(), absl::PermissionDeniedError("injected"));
}

TEST_F(ResetStorageImplTest, FailedReadResetsTheFile) {
  std::unique_ptr<ResetStorageImpl> store = Open(1);
  ASSERT_NE(store, nullptr);
  // "other" stays intact on disk, but a reset does not rescue readable entries: it disappears with
  // the damaged one.
  ASSERT_TRUE(store->SetAll({{"key", "value"}, {"other", "value"}}));
  SpoilStoredValue();
  files_.TakeUnlinked();

  std::string value = "before";
  EXPECT_FALSE(store->Get("key", &value));
  EXPECT_EQ(resets_, 1);
  // The companions go first and the database last. The order is part of the expectation.
  EXPECT_THAT(files_.TakeUnlinked(),
              ElementsAre(DatabasePath() + "-journal", DatabasePath() + "-wal",
                          DatabasePath()));
  EXPECT_THAT(
      logger_->messages(),
      ElementsAre(StartsWith("Get() error: DpValueProtector: "
                             "CryptUnprotectData error: "),
                  "Attempting to reset database file: " + DatabasePath(),
                  "Successfully reset database file: " + DatabasePath()));
  EXPECT_THAT(RawDatabase::Keys(DatabasePath()), ElementsAre(MarkerKey(1)));
  // The same store object works on the fresh file without being reopened by its owner; the lost
  // key now reads as missing, which is a success.
  EXPECT_TRUE(store->Get("key", &value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(store->Set("key", "again"));
}

TEST_F(ResetStorageImplTest, ResetDeletesLeftOverCompanionFiles) {
  std::unique_ptr<ResetStorageImpl> store = Open(1);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Set("key", "value"));
  // The spoiling write has to come before the stray "-wal" file is laid down, so that it still
  // works on the database in its normal state.
  SpoilStoredValue();
  // A "-wal" file beside the database would turn the fresh file's next
  // connection to write-ahead logging over whatever it holds.
  WriteFile(DatabasePath() + "-wal", "left over");
  std::string value;
  EXPECT_FALSE(store->Get("key", &value));
  EXPECT_EQ(resets_, 1);
  EXPECT_FALSE(std::filesystem::exists(DatabasePath() + "-wal"));
}

TEST_F(ResetStorageImplTest, FailedDeletionIsRetriedByTheNextOperations) {
  std::unique_ptr<ResetStorageImpl> store = Open(1);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Set("key", "value"));
  SpoilStoredValue();
  // From here each attempt to delete the database file fails, while the real file stays in place.
  files_.FailUnlink(absl::UnavailableError("file in use"));

  std::string value;
  EXPECT_FALSE(store->Get("key", &value));
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Failure resetting database file: file in use"),
            1);
  // No store is held: every operation fails and tries the reset again.
  EXPECT_FALSE(store->Set("key", "value"));
  // GetKeys has no failure result, so a failed call looks like an empty list; the error count
  // below is what shows that it tried a reset. Get, Set and GetKeys make three attempts.
  EXPECT_THAT(store->GetKeys(""), IsEmpty());
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Failure resetting database file: file in use"),
            3);
  // The callback reports completed resets only, so three failed attempts leave the count at zero.
  EXPECT_EQ(resets_, 0);

  files_.FailUnlink(absl::OkStatus());
  EXPECT_FALSE(store->Set("key", "value"));  // fails, but the reset works
  EXPECT_EQ(resets_, 1);
  EXPECT_TRUE(store->Set("key", "value"));
  // The prefix "k" leaves out the version marker, whose key begins with "p".
  EXPECT_THAT(store->GetKeys("k"), ElementsAre("key"));
}

// Some values the size of a sync response's packages.
std::map<std::string, std::string> LargeResponse(const std::string& text) {
  // Each value is 4096 copies of the first character followed by the text, so "old" gives 4099
  // bytes and all 64 values 262336 bytes, far more than the 20000 the first case below leaves. The
  // text must not be empty.
  std::map<std::string, std::string> values;
  for (int i = 0; i < 64; ++i) {
    values[absl::StrCat("package/", i)] = std::string(4096, text[0]) + text;
  }
  return values;
}

TEST_F(ResetStorageImplTest, FullDiskFailsTheWriteAndKeepsTheFile) {
  // The cases reach a full disk by different routes: partway through writing the values, at the
  // first write, and in the protector before SQLite gets the value. The second names only SQLite's
  // message, so it does not fix which statement fails.
  struct Case {
    const char* name;
    int64_t bytes_left;       // for the VFS; -1: no limit
    bool protector_disk_full;  // the protector's key cannot be written
    const char* cause;
  } const kCases[] = {
      {"database file", 20000, false,
       "SetAll() error: StepStatement: error code: 13 (database or disk is "
       "full)"},
      {"nothing writable", 0, false, "database or disk is full"},
      {"protector", -1, true,
       "SetAll() error: DpValueProtector: CryptProtectData error: 112"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new file, so nothing left by the previous one can satisfy the
    // checks.
    std::filesystem::remove(DatabasePath());
    FullDiskVfs vfs;
    std::unique_ptr<ResetStorageImpl> store = Open(1);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->SetAll(LargeResponse("old")));
    logger_->Clear();
    files_.TakeUnlinked();

    // Space runs out only after the old values are stored, so there is earlier data that a wrong
    // reset would lose.
    if (c.bytes_left >= 0) vfs.LimitWritesTo(c.bytes_left);
    if (c.protector_disk_full) {
      // Fails the protection of the first value, after BEGIN. SQLite saw no error here, so
      // SetAllInternal has to issue the ROLLBACK itself, whereas on SQLITE_FULL SQLite may already
      // have ended the transaction.
      kest::win32::testing::FailNextCall("CryptProtectData", ERROR_DISK_FULL);
    }
    EXPECT_FALSE(store->SetAll(LargeResponse("new")));
    EXPECT_EQ(resets_, 0);
    // Covers the deletions made through the store's file functions; SQLite handles its own journal
    // without going through them.
    EXPECT_THAT(files_.TakeUnlinked(), IsEmpty());
    const std::vector<std::string> messages = logger_->messages();
    // One line is the SetAll() error from StorageImpl, the other the decision to keep the file.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_THAT(messages[0], HasSubstr(c.cause));
    EXPECT_EQ(messages[1], "Keeping database file, the disk or quota is full: " +
                               DatabasePath());

    // Everything written before is still there and readable.
    std::string value;
    EXPECT_TRUE(store->Get("package/7", &value));
    EXPECT_EQ(value, std::string(4096, 'o') + "old");
    EXPECT_EQ(store->GetKeys("package/").size(), 64u);

    vfs.RemoveLimit();  // space returns
    // The same connection must be able to begin a new transaction. One left open by the failure
    // would make this BEGIN fail.
    EXPECT_TRUE(store->SetAll(LargeResponse("new")));
    EXPECT_TRUE(store->Get("package/7", &value));
    EXPECT_EQ(value, std::string(4096, 'n') + "new");
    EXPECT_EQ(resets_, 0);
    // Closes the database before the next case removes the file.
    store.reset();
  }
}

TEST_F(ResetStorageImplTest, FullDiskAtCreationKeepsTheFile) {
  FullDiskVfs vfs;
  // The temporary store closes at the end of the statement, so the bytes taken next are those of a
  // file at rest.
  ASSERT_TRUE(Open(1)->Set("key", "value"));
  const std::string before = FileBytes(DatabasePath());
  files_.TakeUnlinked();
  logger_->Clear();

  vfs.LimitWritesTo(0);
  // The version is the same as before, yet creation still writes: the message expected below comes
  // from setting the marker, and that write is what meets the full disk.
  absl::StatusOr<std::unique_ptr<ResetStorageImpl>> store =
      ResetStorageImpl::Create(1, DatabasePath(), logger_,
                               std::make_unique<windows::DpValueProtector>(),
                               files_.Functions());
  EXPECT_EQ(store.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_THAT(std::string(store.status().message()),
              HasSubstr("Failure setting storage version: "));
  EXPECT_THAT(std::string(store.status().message()),
              HasSubstr("database or disk is full"));
  EXPECT_THAT(files_.TakeUnlinked(), IsEmpty());
  EXPECT_EQ(FileBytes(DatabasePath()), before);
  // The delete-and-retry path of creation must not even begin, as it would throw away a good file
  // for lack of space.
  EXPECT_EQ(logger_->Count(Logger::kInfo,
                           "Resetting storage after error during init: "),
            0);
}

TEST_F(ResetStorageImplTest, DamagedFileOfAnotherUserIsKept) {
  std::unique_ptr<ResetStorageImpl> store = Open(1);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Set("key", "value"));
  SpoilStoredValue();
  // Set after the store is open, so creation passes the owner check and the refusal first appears
  // in the reset.
  files_.MakeDatabaseForeign();
  files_.TakeUnlinked();

  std::string value;
  EXPECT_FALSE(store->Get("key", &value));
  // Empty means the companions were spared too, so the owner check has to come before the first
  // deletion.
  EXPECT_THAT(files_.TakeUnlinked(), IsEmpty());
  EXPECT_EQ(resets_, 0);
  EXPECT_EQ(logger_->Count(Logger::kError,
                           "Failure resetting database file: Storage file " +
                               DatabasePath() + " belongs to another user"),
            1);
  // Lists keys without unprotecting values, so the damaged entry still appears.
  EXPECT_THAT(RawDatabase::Keys(DatabasePath()),
              ElementsAre("key", MarkerKey(1)));

  // At creation too: a file it would clear is left as it is.
  store.reset();
  // Version 2 does not match the stored marker for 1, so this opening would have to clear the
  // file; the owner check stops it first.
  absl::StatusOr<std::unique_ptr<ResetStorageImpl>> reopened =
      ResetStorageImpl::Create(2, DatabasePath(), logger_, nullptr,
                               files_.Functions());
  EXPECT_EQ(reopened.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_THAT(files_.TakeUnlinked(), IsEmpty());
  EXPECT_THAT(RawDatabase::Keys(DatabasePath()),
              ElementsAre("key", MarkerKey(1)));
}

// What a child that runs as `uid` gets from opening the store at `path`:
// "ok", or the status code and message.
std::string CreateAsOtherUser(uid_t uid, gid_t gid, const std::string& path) {
  // Changing user cannot be undone within the process, so the store is opened in a forked child,
  // which sends its result back through this pipe.
  int answer[2];
  if (::pipe(answer) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    std::string text = "cannot drop privileges";
    // The user is changed last: once setuid has given up root, the process could no longer change
    // its groups. If a step fails, the child reports "cannot drop privileges" instead of testing
    // as root.
    if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 &&
        ::setuid(uid) == 0) {
      // No file functions are passed, so the real owner check runs here, against the child's new
      // effective user.
      absl::StatusOr<std::unique_ptr<ResetStorageImpl>> store =
          ResetStorageImpl::Create(
              1, path,
              std::make_shared<experiments::vantarel::testing::CapturingLogger>(),
              nullptr);
      text = store.ok() ? "ok"
                        : absl::StrCat(absl::StatusCodeToString(
                                           store.status().code()),
                                       ": ", store.status().message());
    }
    // The child then leaves with _exit, which skips the exit handlers and test reporting it
    // inherited from the parent.
    const ssize_t written = ::write(answer[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[512];
  ssize_t count;
  // The loop ends when no write end of the pipe is open. The parent closed its own copy above;
  // otherwise read would wait forever after the child has exited.
  while ((count = ::read(answer[0], buffer, sizeof(buffer))) > 0) {
    text.append(buffer, static_cast<size_t>(count));
  }
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

TEST_F(ResetStorageImplTest, AnotherUserCannotRemoveTheDatabase) {
  // Only root can switch to another user, and the test also relies on the database being created
  // as root's.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const struct passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  // A folder that lets anyone delete and create files in it.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
  ASSERT_TRUE(Open(1)->Set("key", "root's value"));
  const std::string before = FileBytes(DatabasePath());

  // Unreadable to them, then readable but not writable.
  for (const mode_t mode : {0600, 0644}) {
    // The trace prints the mode in decimal: 0600 appears as 384 and 0644 as 420.
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(DatabasePath().c_str(), mode), 0);
    // Both modes must give the same answer, so the refusal rests on who owns the file and not on
    // whether it can be read.
    EXPECT_EQ(CreateAsOtherUser(uid, gid, DatabasePath()),
              "PERMISSION_DENIED: Storage file " + DatabasePath() +
                  " belongs to another user");
    struct stat info;
    ASSERT_EQ(::stat(DatabasePath().c_str(), &info), 0);
    // The open folder would let the child delete the file and create its own; the owner would then
    // be the child's user instead of 0.
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(FileBytes(DatabasePath()), before);
    EXPECT_FALSE(std::filesystem::exists(DatabasePath() + "-journal"));
  }
}

TEST_F(ResetStorageImplTest, TwoStoresOnOneFileTakeTurnsWithoutAReset) {
  std::unique_ptr<ResetStorageImpl> first = Open(1);
  std::unique_ptr<ResetStorageImpl> second = Open(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::string value;
  for (int round = 0; round < 3; ++round) {
    const std::string text = absl::StrCat(round);
    ASSERT_TRUE(first->Set("first", text));
    ASSERT_TRUE(second->Get("first", &value));
    EXPECT_EQ(value, text);
    // An empty value means deletion, so this one transaction writes "second" and removes "first".
    ASSERT_TRUE(second->SetAll({{"second", text}, {"first", ""}}));
    ASSERT_TRUE(first->Get("second", &value));
    EXPECT_EQ(value, text);
    EXPECT_THAT(first->GetKeys("s"), ElementsAre("second"));
    // Puts "first" back after the deletion, so that the other store's key list below has something
    // to find.
    ASSERT_TRUE(first->Set("first", text));
    EXPECT_THAT(second->GetKeys("f"), ElementsAre("first"));
  }
  // An empty log shows that neither store met a locked file or took the other's marker for a
  // version change.
  EXPECT_THAT(logger_->lines(), IsEmpty());
  EXPECT_EQ(resets_, 0);
}

// Each store has its own connection, so the two threads contend for the
// file's locks exactly as two processes would.
TEST_F(ResetStorageImplTest, TwoStoresWritingAtOnceWaitForEachOther) {
  // Both stores are opened before the second thread starts, so only reads and writes compete, not
  // the opening of the file.
  std::unique_ptr<ResetStorageImpl> stores[] = {Open(1), Open(1)};
  ASSERT_NE(stores[0], nullptr);
  ASSERT_NE(stores[1], nullptr);
  constexpr int kRounds = 40;
  auto work = [&](int id) {
    ResetStorageImpl& store = *stores[id];
    // Each writer has its own prefix, "writer0/" or "writer1/", so the value it reads back and its
    // count of two keys do not depend on how far the other has got.
    const std::string mine = absl::StrCat("writer", id, "/");
    for (int i = 0; i < kRounds; ++i) {
      const std::string text = absl::StrCat(i);
      // A lock held by the other connection is waited out under the busy timeout. Reported as an
      // error, it would make this store reset the file and delete the other's data.
      EXPECT_TRUE(store.SetAll({{mine + "a", text}, {mine + "b", text}}));
      std::string value;
      EXPECT_TRUE(store.Get(mine + "a", &value));
      EXPECT_EQ(value, text);
      EXPECT_EQ(store.GetKeys(mine).size(), 2u);
    }
  };
  std::thread other(work, 1);
  work(0);
  // The join must come before the checks, since resets_ has no lock of its own and the thread uses
  // locals of this test by reference.
  other.join();
  EXPECT_THAT(logger_->lines(), IsEmpty());
  EXPECT_EQ(resets_, 0);
}

}  // namespace
}  // namespace components
}  // namespace portablevantarel
