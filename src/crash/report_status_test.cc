// The report-database status over seeded databases.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "crash/crash_handler_impl.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/crashdump/logging.h"
#include "platform/crashdump/testing/stderr_capture.h"
#include "platform/win32/utf_conversion.h"

namespace crash_reporter {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks DumpStatus against real databases in a temporary folder, comparing both the returned
// counts and the log text. SetUp creates the folder and a handler for it but no database, so a
// test decides whether one exists by calling Seed or InitDatabase(true). The log is sent to
// standard error, where capture_, a member and so constructed before SetUp runs, collects it.
// TearDown deletes the folder with all seeded reports.
class ReportStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crashpad::logging::LogToStandardError();
    // mkdtemp replaces the X characters in place, so the name must be a writable array, and root_
    // is assigned only afterwards.
    char name[] = "/tmp/kest-crash-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    handler_ = MakeCrashHandlerImpl(*kest::win32::Utf8ToWide(root_), "1", "p",
                                    {}, {});
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Seeds a report created at `created` with the given state.
  void Seed(crashpad::ReportState state, bool uploaded, time_t created,
            time_t attempt = 0, int32_t attempts = 0) {
    // Opens the handler's path through a database object of its own and creates the database if
    // needed, so a test that seeds does not have to call InitDatabase.
    auto database = crashpad::CrashReportDatabase::Initialize(
        handler_->database_path());
    ASSERT_NE(database, nullptr);
    crashpad::UUID uuid;
    ASSERT_TRUE(uuid.InitializeWithNew());
    crashpad::ReportRecord record;
    record.state = state;
    record.uploaded = uploaded;
    record.id = uploaded ? "srv-7" : "";
    record.creation_time = created;
    record.last_upload_attempt_time = attempt;
    record.upload_attempts = attempts;
    ASSERT_EQ(database->WriteReport(uuid, record, "MDMP"),
              crashpad::CrashReportDatabase::kNoError);
    // Kept because the listing shows the dump's file name, which contains this id.
    last_uuid_ = uuid.ToString();
  }

  std::string root_;
  std::string last_uuid_;
  std::unique_ptr<CrashHandlerImpl> handler_;
  crashpad::testing::StderrCapture capture_;
};

// Nothing is seeded or initialized first, so DumpStatus fails at its InitDatabase(false) call.
TEST_F(ReportStatusTest, MissingDatabaseIsAFailedPrecondition) {
  absl::StatusOr<DatabaseStats> stats = handler_->DumpStatus();
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(stats.status().message(), "Crashpad database is missing");
}

TEST_F(ReportStatusTest, EmptyDatabaseLogsHeadersAndTwoEmptyMessages) {
  ASSERT_TRUE(handler_->InitDatabase(true));
  absl::StatusOr<DatabaseStats> stats = handler_->DumpStatus();
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->pending, 0);
  EXPECT_EQ(stats->uploaded, 0);
  EXPECT_EQ(stats->skipped, 0);
  std::string text = capture_.Text();
  // The leading "] " is the end of the log prefix, so the header has to be the start of a message.
  size_t completed = text.find("] *** Completed (uploaded or skipped) reports\n");
  size_t pending = text.find("] *** Pending reports\n");
  ASSERT_NE(completed, std::string::npos);
  ASSERT_NE(pending, std::string::npos);
  // Each header is followed by one INFO line with an empty message.
  std::string after_completed = text.substr(completed, pending - completed);
  // Matches a complete INFO prefix followed directly by the line end, which is how a message
  // without text looks.
  EXPECT_THAT(after_completed, testing::ContainsRegex("\n\\[[^]]*:INFO:[^]]*\\] \n"));
  EXPECT_THAT(text.substr(pending),
              testing::ContainsRegex("\n\\[[^]]*:INFO:[^]]*\\] \n"));
}

TEST_F(ReportStatusTest, CountsAndListingOfEveryState) {
  // The attempt comes 11 seconds after the creation, so the two times in the listing differ:
  // 07:08:09 and 07:08:20.
  Seed(crashpad::ReportState::kCompleted, true, 1714979289, 1714979300, 2);
  Seed(crashpad::ReportState::kCompleted, false, 1714979290);
  Seed(crashpad::ReportState::kPending, false, 0);
  // Has to be saved now, as the next Seed overwrites last_uuid_.
  std::string never_tried = last_uuid_;
  Seed(crashpad::ReportState::kPending, false, 5);
  Seed(crashpad::ReportState::kPending, true, 6);  // inconsistent
  absl::StatusOr<DatabaseStats> stats = handler_->DumpStatus();
  ASSERT_TRUE(stats.ok());
  // Five reports are seeded but the counts add up to four: the uploaded one in the pending list
  // shows up only in the error line checked below.
  EXPECT_EQ(stats->pending, 2);
  EXPECT_EQ(stats->uploaded, 1);
  EXPECT_EQ(stats->skipped, 1);
  std::string text = capture_.Text();
  EXPECT_THAT(text, HasSubstr("Found 1 uploaded reports in pending list"));
  EXPECT_THAT(text, HasSubstr("\nCrash server ID: srv-7\n"
                              "Creation time: 2024-05-06T07:08:09+00:00\n"
                              "Uploaded: true\n"
                              "Last upload attempt: 2024-05-06T07:08:20+00:00\n"
                              "Upload attempts: 2\n"));
  // The report seeded with zeros has an empty server ID, and both its times print as the start of
  // 1970.
  EXPECT_THAT(text, HasSubstr("\nDump: " + root_ + "\\Crashpad\\reports\\" +
                              never_tried + ".dmp\n"
                              "Crash server ID: \n"
                              "Creation time: 1970-01-01T00:00:00+00:00\n"
                              "Uploaded: false\n"
                              "Last upload attempt: 1970-01-01T00:00:00+00:00\n"
                              "Upload attempts: 0\n"));
}

// Puts a plain file where the reports folder was. The database itself still opens, so the failure
// comes from the first listing and not from InitDatabase.
TEST_F(ReportStatusTest, UnreadableListingStopsBeforeThePendingOne) {
  ASSERT_TRUE(handler_->InitDatabase(true));
  std::string reports = root_ + "/Crashpad/reports";
  // rmdir removes only empty folders, so no report may be seeded before this.
  ASSERT_EQ(rmdir(reports.c_str()), 0);
  // The temporary stream closes at the end of the statement, so the file is complete before
  // DumpStatus runs.
  std::ofstream(reports) << "file";
  absl::StatusOr<DatabaseStats> stats = handler_->DumpStatus();
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(stats.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(stats.status().message(), "Can't read completed reports");
  EXPECT_THAT(capture_.Text(), HasSubstr("Can't read completed reports: 2"));
  // The pending header is logged only after the completed list was read, so its absence proves the
  // early return.
  EXPECT_THAT(capture_.Text(), Not(HasSubstr("*** Pending reports")));
}

}  // namespace
}  // namespace crash_reporter
