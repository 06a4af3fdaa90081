// The report database on real folders: creation, settings, report states
// and damaged or missing files.
#include "platform/crashdump/crash_report_database.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/win32/utf_conversion.h"

namespace crashpad {
namespace {

// Exercises the database on real files: each test gets its own temporary folder, opens a database
// several levels below it and checks the results through the public calls, the files on disk or
// both. Damage is made behind the database's back, by overwriting, unlinking or replacing files
// between two calls. Tests that need a second view of the same folder open another object on it,
// so what they read there must have come from disk. Statuses that later steps depend on use
// ASSERT, which ends the test before an index or pointer goes wrong.
class CrashReportDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the name has to be a writable array; root_ copies it
    // only after the call has filled it in.
    char name[] = "/tmp/kest-crashdb-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The conversion result is dereferenced unchecked, so `posix` must be valid UTF-8.
  base::FilePath PathOf(const std::string& posix) const {
    return base::FilePath(*kest::win32::Utf8ToWide(posix));
  }
  // None of the three levels exists when a test starts, so a creating open has to make them all.
  base::FilePath Database() const { return PathOf(root_ + "/a/b/Crashpad"); }

  std::string root_;
};

TEST_F(CrashReportDatabaseTest, InitializeCreatesFoldersAndFreshSettings) {
  EXPECT_EQ(CrashReportDatabase::InitializeWithoutCreating(Database()), nullptr);
  // Looks at the topmost missing level: a refused open must not leave even a parent folder behind.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/a"));

  auto database = CrashReportDatabase::Initialize(Database());
  ASSERT_NE(database, nullptr);
  UUID client_id;
  ASSERT_TRUE(database->GetSettings()->GetClientID(&client_id));
  // In the 8-4-4-4-12 text form index 14 (8+1+4+1) starts the third group, which is the version
  // digit; 4 marks a random UUID.
  EXPECT_EQ(client_id.ToString()[14], '4');
  // Starts as the opposite of the expected value, so the check fails if the getter leaves it
  // untouched.
  bool uploads = true;
  ASSERT_TRUE(database->GetSettings()->GetUploadsEnabled(&uploads));
  EXPECT_FALSE(uploads);
  // Differs from the default of a new database, so reading true after the reopening cannot come
  // from fresh settings.
  ASSERT_TRUE(database->GetSettings()->SetUploadsEnabled(true));

  // Reopened: the same client id and the stored flag.
  auto again = CrashReportDatabase::InitializeWithoutCreating(Database());
  ASSERT_NE(again, nullptr);
  UUID same;
  ASSERT_TRUE(again->GetSettings()->GetClientID(&same));
  EXPECT_EQ(same, client_id);
  ASSERT_TRUE(again->GetSettings()->GetUploadsEnabled(&uploads));
  EXPECT_TRUE(uploads);
  // No temporary file is left behind by the atomic writes.
  for (const auto& entry : std::filesystem::directory_iterator(root_ + "/a/b/Crashpad")) {
    // The iterator does not descend, so this covers the settings file beside the reports folder,
    // not the files inside it.
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos);
  }
}

TEST_F(CrashReportDatabaseTest, WindowsSeparatorsNameTheSameFolder) {
  ASSERT_NE(CrashReportDatabase::Initialize(Database()), nullptr);
  // Mixes the slashes of root_ with backslashes and ends in a separator; all of it must map to the
  // folder made above.
  std::u16string wide = *kest::win32::Utf8ToWide(root_ + "\\a\\b\\Crashpad\\");
  EXPECT_NE(CrashReportDatabase::InitializeWithoutCreating(base::FilePath(wide)),
            nullptr);
}

TEST_F(CrashReportDatabaseTest, FolderThatIsAFileOrCannotBeMappedFails) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next call.
  std::ofstream(root_ + "/file") << "x";
  EXPECT_EQ(CrashReportDatabase::Initialize(PathOf(root_ + "/file")), nullptr);
  EXPECT_EQ(CrashReportDatabase::Initialize(PathOf(root_ + "/file/below")),
            nullptr);
  // Empty and root-relative paths are refused, never placed at "/".
  EXPECT_EQ(CrashReportDatabase::Initialize(base::FilePath()), nullptr);
  EXPECT_EQ(CrashReportDatabase::Initialize(base::FilePath(u"\\Crashpad")),
            nullptr);
  EXPECT_FALSE(std::filesystem::exists("/Crashpad"));
}

TEST_F(CrashReportDatabaseTest, DamagedSettingsAreRenewedOnlyWhenCreating) {
  ASSERT_NE(CrashReportDatabase::Initialize(Database()), nullptr);
  std::ofstream(root_ + "/a/b/Crashpad/settings.dat") << "garbage";
  // This must come before the creating open, which replaces the damaged settings and would hide
  // the refusal.
  EXPECT_EQ(CrashReportDatabase::InitializeWithoutCreating(Database()), nullptr);
  auto renewed = CrashReportDatabase::Initialize(Database());
  ASSERT_NE(renewed, nullptr);
  UUID client_id;
  EXPECT_TRUE(renewed->GetSettings()->GetClientID(&client_id));
  EXPECT_FALSE(client_id.IsZero());
}

TEST_F(CrashReportDatabaseTest, ReportsMoveFromPendingToCompleted) {
  auto database = CrashReportDatabase::Initialize(Database());
  ASSERT_NE(database, nullptr);
  UUID first, second, third;
  // Creation times 300, 100, 200 differ from the storing order, so a listing in storing order
  // would fail: the sorted order is second, third, first.
  ASSERT_EQ(database->StoreNewReport("MDMP-one", 300, &first),
            CrashReportDatabase::kNoError);
  ASSERT_EQ(database->StoreNewReport("MDMP-two", 100, &second),
            CrashReportDatabase::kNoError);
  ASSERT_EQ(database->StoreNewReport("MDMP-three", 200, &third),
            CrashReportDatabase::kNoError);

  std::vector<CrashReportDatabase::Report> pending;
  ASSERT_EQ(database->GetPendingReports(&pending), CrashReportDatabase::kNoError);
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].uuid, second);  // oldest first
  EXPECT_EQ(pending[0].upload_attempts, 0);
  EXPECT_EQ(pending[0].last_upload_attempt_time, 0);
  std::string dump_path =
      *kest::win32::WideToUtf8(pending[0].file_path.value());
  // The reported path keeps the database path as the caller gave it and adds the rest with
  // backslashes, hence the mixed separators.
  EXPECT_EQ(dump_path, root_ + "/a/b/Crashpad\\reports\\" +
                           second.ToString() + ".dmp");
  std::ifstream dump(root_ + "/a/b/Crashpad/reports/" + second.ToString() + ".dmp");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(dump), {}), "MDMP-two");

  // Both outcomes count as attempts: the failure at 400 makes one, the success at 500 makes two
  // and sets the last attempt time.
  ASSERT_EQ(database->RecordUploadFailed(first, 400), CrashReportDatabase::kNoError);
  ASSERT_EQ(database->RecordUploadComplete(first, "srv-1", 500),
            CrashReportDatabase::kNoError);
  ASSERT_EQ(database->SkipReportUpload(second), CrashReportDatabase::kNoError);

  std::vector<CrashReportDatabase::Report> completed;
  ASSERT_EQ(database->GetCompletedReports(&completed),
            CrashReportDatabase::kNoError);
  ASSERT_EQ(completed.size(), 2u);
  // Sorted by creation (100 before 300), although `first` was completed earlier.
  EXPECT_EQ(completed[0].uuid, second);
  EXPECT_FALSE(completed[0].uploaded);
  EXPECT_EQ(completed[1].uuid, first);
  EXPECT_TRUE(completed[1].uploaded);
  EXPECT_EQ(completed[1].id, "srv-1");
  EXPECT_EQ(completed[1].upload_attempts, 2);
  EXPECT_EQ(completed[1].last_upload_attempt_time, 500);
  // The vector still holds the three reports listed before; a size of one shows that a listing
  // replaces its contents.
  ASSERT_EQ(database->GetPendingReports(&pending), CrashReportDatabase::kNoError);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].uuid, third);

  UUID unknown;
  ASSERT_TRUE(unknown.InitializeWithNew());
  EXPECT_EQ(database->SkipReportUpload(unknown),
            CrashReportDatabase::kReportNotFound);
}

TEST_F(CrashReportDatabaseTest, SeededAndDamagedRecords) {
  auto database = CrashReportDatabase::Initialize(Database());
  ASSERT_NE(database, nullptr);
  UUID seeded;
  ASSERT_TRUE(seeded.InitializeWithNew());
  ReportRecord odd;  // a pending report that claims to be uploaded
  odd.uploaded = true;
  odd.upload_attempts = 7;
  ASSERT_EQ(database->WriteReport(seeded, odd, "dump"),
            CrashReportDatabase::kNoError);
  // Files that are not records, a record that does not parse and a record
  // whose dump is gone are left out of the listings.
  std::string reports = root_ + "/a/b/Crashpad/reports/";
  // Stored normally and then stripped of its dump, so the missing file is the only reason to leave
  // it out.
  UUID dumpless;
  ASSERT_EQ(database->StoreNewReport("MDMP", 1, &dumpless), CrashReportDatabase::kNoError);
  ASSERT_EQ(unlink((reports + dumpless.ToString() + ".dmp").c_str()), 0);
  // The name is a well-formed UUID, so only the content can disqualify this one; for the next file
  // the name already does.
  std::ofstream(reports + "11111111-2222-4333-8444-555555555555.meta") << "junk";
  std::ofstream(reports + "notes.meta") << "kest-crashdump-report 1\n";
  std::vector<CrashReportDatabase::Report> pending;
  ASSERT_EQ(database->GetPendingReports(&pending), CrashReportDatabase::kNoError);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0].uploaded);
  EXPECT_EQ(pending[0].upload_attempts, 7);
}

// Listings keep the records they read; a change made through another object
// (the handler and the client each have one) must still show.
TEST_F(CrashReportDatabaseTest, ListingsSeeChangesMadeElsewhere) {
  auto database = CrashReportDatabase::Initialize(Database());
  auto other = CrashReportDatabase::InitializeWithoutCreating(Database());
  ASSERT_NE(database, nullptr);
  ASSERT_NE(other, nullptr);
  UUID uuid;
  ASSERT_EQ(database->StoreNewReport("MDMP", 1, &uuid), CrashReportDatabase::kNoError);
  std::vector<CrashReportDatabase::Report> listed;
  // The first round lets `database` cache the record. Later rounds change it through `other`, with
  // values of equal length (attempts 1 to 2, time 11 to 12), so a size comparison alone could miss
  // the change.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_EQ(other->RecordUploadFailed(uuid, 10 + attempt), CrashReportDatabase::kNoError);
    ASSERT_EQ(database->GetPendingReports(&listed), CrashReportDatabase::kNoError);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].upload_attempts, attempt);
    EXPECT_EQ(listed[0].last_upload_attempt_time, 10 + attempt);
  }
  ASSERT_EQ(other->SkipReportUpload(uuid), CrashReportDatabase::kNoError);
  ASSERT_EQ(database->GetPendingReports(&listed), CrashReportDatabase::kNoError);
  EXPECT_TRUE(listed.empty());
  ASSERT_EQ(database->GetCompletedReports(&listed), CrashReportDatabase::kNoError);
  EXPECT_EQ(listed.size(), 1u);
}

TEST_F(CrashReportDatabaseTest, FailedRecordRenameLeavesNoTemporaryFiles) {
  auto database = CrashReportDatabase::Initialize(Database());
  ASSERT_NE(database, nullptr);
  UUID blocked;
  // The id is chosen up front because the record's path must be blocked before the write;
  // StoreNewReport picks its own.
  ASSERT_TRUE(blocked.InitializeWithNew());
  const std::string reports = root_ + "/a/b/Crashpad/reports";
  // A folder in the record's place makes its rename fail.
  ASSERT_EQ(mkdir((reports + "/" + blocked.ToString() + ".meta").c_str(), 0700), 0);
  EXPECT_EQ(database->WriteReport(blocked, ReportRecord(), "MDMP"),
            CrashReportDatabase::kFileSystemError);
  for (const auto& entry : std::filesystem::directory_iterator(reports)) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  std::vector<CrashReportDatabase::Report> pending;
  ASSERT_EQ(database->GetPendingReports(&pending), CrashReportDatabase::kNoError);
  EXPECT_TRUE(pending.empty());
}

TEST_F(CrashReportDatabaseTest, UnreadableReportsFolderIsAFileSystemError) {
  auto database = CrashReportDatabase::Initialize(Database());
  ASSERT_NE(database, nullptr);
  std::string reports = root_ + "/a/b/Crashpad/reports";
  // rmdir removes only an empty folder, so no report may be stored before this point.
  ASSERT_EQ(rmdir(reports.c_str()), 0);
  // A file in the folder's place fails for every user, whereas removed permissions would not stop
  // root.
  std::ofstream(reports) << "not a folder";
  std::vector<CrashReportDatabase::Report> listed;
  EXPECT_EQ(database->GetCompletedReports(&listed),
            CrashReportDatabase::kFileSystemError);
  EXPECT_EQ(database->GetPendingReports(&listed),
            CrashReportDatabase::kFileSystemError);
}

}  // namespace
}  // namespace crashpad
