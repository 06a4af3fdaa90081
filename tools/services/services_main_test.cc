// Tests of the kest_services program: start-up checks, the printed ports,
// answering, and stopping on SIGTERM.
#include <fstream>
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/http/orvo_http_client.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tests/support/services_process.h"
#include "tests/support/subprocess.h"

namespace kest::services {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The path of the built program, supplied as a macro by the build.
constexpr char kProgram[] = KEST_SERVICES_PROGRAM;

TEST(ServicesProgramTest, RefusesABadFlagFile) {
  kest::win32::testing::TempFolder folder;
  const std::string flags = folder.Child("flags.txt");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program starts. The second line is the bad one: "one" is not a number, hence "flags.txt:2"
  // below.
  std::ofstream(flags) << "package p\nint x one\n";
  // Port 0 keeps the test clear of services already running on the default ports.
  kest::testing::SubprocessResult result = kest::testing::RunSubprocess(
      {kProgram, "--flag_file=" + flags, "--cert_dir=" + folder.Child("certs"),
       "--config_port=0", "--eventlog_port=0", "--crash_port=0"},
      {});
  // The exit code means something only if the program ended by itself, so this must hold first.
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.stderr_text, HasSubstr("flags.txt:2: not a 64-bit integer"));
}

TEST(ServicesProgramTest, PrintsItsPortsAnswersAndStopsOnSigterm) {
  kest::win32::testing::TempFolder folder;
  std::string error;
  // No flag file: the default is the example beside the program's sources.
  std::unique_ptr<kest::testing::ServicesProcess> services =
      kest::testing::ServicesProcess::Start(kProgram, "",
                                            folder.Child("certs"), &error);
  ASSERT_NE(services, nullptr) << error;
  EXPECT_GT(services->config_port(), 0);
  // Fatal, unlike the two checks around it, because the request below is sent to this port.
  ASSERT_GT(services->eventlog_port(), 0);
  EXPECT_GT(services->crash_port(), 0);

  // The CA file is set only now, since the program creates it in the fresh folder during start-up.
  kest::wininet::SetAdditionalCaFileForTesting(services->ca_file());
  {
    wireless_halvern_kest_kestlog::OrvoHttpClient client;
    absl::Notification done;
    int status = 0;
    // The empty body is a valid request without events, which is why the closing line counts one
    // request and zero events.
    client.SendPostHttpRequestAsync(
        absl::StrCat("https://localhost:", services->eventlog_port(), "/log"),
        "", {}, [&](auto result) {
          // On a transport error status stays 0, so the check for 200 fails.
          if (result.ok()) status = result->status_code;
          done.Notify();
        });
    ASSERT_TRUE(done.WaitForNotificationWithTimeout(absl::Seconds(60)));
    EXPECT_EQ(status, 200);
  }
  // Clears the setting so that it does not reach later tests in this process.
  kest::wininet::SetAdditionalCaFileForTesting("");
  // The line comes from another process and may arrive after the answer, so it is waited for.
  EXPECT_TRUE(services->WaitForLines("log: request 1", 1));

  EXPECT_TRUE(services->Stop());
  // Signal 15 is SIGTERM.
  EXPECT_THAT(services->Lines(),
              Contains(HasSubstr(
                  "stopped by signal 15; 1 log requests, 0 events, 0 crash reports")));
}

}  // namespace
}  // namespace kest::services
