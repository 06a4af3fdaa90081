// The crash handler's uploader posting real minidumps to the crash-report
// service stand-in over loopback HTTPS: the report is accepted, printed and
// completed as uploaded under the id the service answered.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/minidump_writer.h"
#include "platform/crashdump/report_uploader.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/utf_conversion.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tools/services/crash_service.h"
#include "tools/services/dev_certificates.h"
#include "tools/services/https_listener.h"
#include "tools/services/testing_printed_lines.h"

namespace kest::services {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Drives one crash report through the whole upload path inside a single process. A minidump built
// from a small snapshot is stored in a fresh report database, and ProcessPendingReports posts it
// to a listener on a free loopback port. The result is then checked from both ends: the database
// must list the report as completed and uploaded, and the printed lines must show what the service
// read from the dump. The two ends are tied together by the report id, the dump's UUID and its
// size.
TEST(CrashUploadTest, HandlerUploadReachesTheService) {
  kest::win32::testing::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  absl::StatusOr<DevCertificates> certificates =
      EnsureDevCertificates(folder.Child("certs"));
  ASSERT_TRUE(certificates.ok()) << certificates.status();
  // The server certificate is signed by a CA made for this test, so the client has to be told
  // about it before the upload; the setting is cleared again right after it.
  kest::wininet::SetAdditionalCaFileForTesting(certificates->ca_path);

  testing::PrintedLines lines;
  CrashService service(lines.Sink());
  // Locals are destroyed in reverse order, so the listener stops its serving thread before the
  // service and the line collector go away.
  HttpsListener listener(*certificates);
  service.Register(listener.server());
  ASSERT_TRUE(listener.Start(0).ok());

  std::unique_ptr<crashpad::CrashReportDatabase> database =
      crashpad::CrashReportDatabase::Initialize(
          base::FilePath(*kest::win32::Utf8ToWide(folder.Child("Crashpad"))));
  ASSERT_NE(database, nullptr);
  ASSERT_TRUE(database->GetSettings()->SetUploadsEnabled(true));
  crashpad::ProcessSnapshot snapshot;
  // These two and the panic message below add up to the "3 annotations" expected in the first
  // printed line.
  snapshot.simple_annotations = {{"prod", "Duskharbor"}, {"ver", "1.0"}};
  snapshot.annotations = {{"panic_message", "a\nb"}};
  snapshot.extra_memory = {{0x10000, std::vector<uint8_t>(4096, 0x41)}};
  std::string dump;
  ASSERT_TRUE(crashpad::WriteMinidump(snapshot, &dump));
  crashpad::UUID uuid;
  ASSERT_EQ(database->StoreNewReport(dump, 1000, &uuid),
            crashpad::CrashReportDatabase::kNoError);

  const crashpad::UploadCounts counts = crashpad::ProcessPendingReports(
      database.get(),
      absl::StrCat("https://localhost:", listener.port(), kCrashReportPath),
      /*attachments=*/{}, 2000);
  kest::wininet::SetAdditionalCaFileForTesting("");
  EXPECT_EQ(counts.uploaded, 1);
  EXPECT_EQ(service.report_count(), 1);
  std::vector<crashpad::CrashReportDatabase::Report> completed;
  ASSERT_EQ(database->GetCompletedReports(&completed),
            crashpad::CrashReportDatabase::kNoError);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_TRUE(completed[0].uploaded);

  const std::vector<std::string> printed = lines.Take();
  ASSERT_FALSE(printed.empty());
  // rfind with position 0 matches just at the start, so this is a prefix test; whatever follows
  // "bytes, " is left unchecked.
  EXPECT_EQ(printed[0].rfind(absl::StrCat("crash: report 1, id ", completed[0].id,
                                          ": 3 annotations, minidump \"",
                                          uuid.ToString(), ".dmp\" of ", dump.size(),
                                          " bytes, "),
                             0),
            0u)
      << printed[0];
  EXPECT_THAT(printed, Contains("crash:   annotation \"prod\" = \"Duskharbor\""));
  // The newline in the value has to come out as a backslash and an n, which keeps the annotation
  // on one printed line.
  EXPECT_THAT(printed, Contains("crash:   annotation \"panic_message\" = \"a\\nb\""));
  EXPECT_THAT(printed, Contains(HasSubstr("crash:   stream MemoryListStream (5): ")));
  EXPECT_THAT(printed,
              Contains(HasSubstr("crash:   stream AnnotationsStream (0x4b410001): ")));
}

}  // namespace
}  // namespace kest::services
