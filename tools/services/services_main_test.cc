// Tests of the kest_services program: start-up checks, the printed ports,
// answering, and stopping on SIGTERM.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/http/orvo_http_client.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tests/support/subprocess.h"

namespace kest::services {
namespace {

using ::testing::HasSubstr;

constexpr char kProgram[] = KEST_SERVICES_PROGRAM;

TEST(ServicesProgramTest, RefusesABadFlagFile) {
  kest::win32::testing::TempFolder folder;
  const std::string flags = folder.Child("flags.txt");
  std::ofstream(flags) << "package p\nint x one\n";
  kest::testing::SubprocessResult result = kest::testing::RunSubprocess(
      {kProgram, "--flag_file=" + flags, "--cert_dir=" + folder.Child("certs"),
       "--config_port=0", "--eventlog_port=0"},
      {});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.stderr_text, HasSubstr("flags.txt:2: not a 64-bit integer"));
}

// Reads the child's output line by line.
class LineReader {
 public:
  explicit LineReader(int fd) : file_(fdopen(fd, "r")) {}
  ~LineReader() { std::fclose(file_); }
  bool Next(std::string* line) {
    char buffer[4096];
    if (std::fgets(buffer, sizeof(buffer), file_) == nullptr) return false;
    *line = buffer;
    return true;
  }

 private:
  FILE* file_;
};

// Ends the child if a failed assertion left it running.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// The port printed on a line "...https://localhost:<port><path>...".
int PortOf(const std::string& line) {
  const size_t at = line.find("localhost:");
  if (at == std::string::npos) return -1;
  const size_t start = at + 10;
  const size_t end = line.find('/', start);
  int port = -1;
  if (!absl::SimpleAtoi(line.substr(start, end - start), &port)) return -1;
  return port;
}

TEST(ServicesProgramTest, PrintsItsPortsAnswersAndStopsOnSigterm) {
  kest::win32::testing::TempFolder folder;
  const std::string certs = folder.Child("certs");
  std::vector<std::string> args = {kProgram, "--config_port=0",
                                   "--eventlog_port=0", "--cert_dir=" + certs,
                                   "--log_wait_ms=250"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = -1;
  char* env[] = {nullptr};
  ASSERT_EQ(posix_spawn(&pid, kProgram, &actions, nullptr, argv.data(), env), 0);
  ChildGuard guard{pid};
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);

  LineReader reader(pipe_fds[0]);
  std::string line;
  int config_port = -1;
  int log_port = -1;
  while (reader.Next(&line) && line.find("ready") == std::string::npos) {
    if (line.find("configuration service") != std::string::npos) {
      config_port = PortOf(line);
    } else if (line.find("event-logging service") != std::string::npos) {
      log_port = PortOf(line);
    }
  }
  EXPECT_GT(config_port, 0);
  ASSERT_GT(log_port, 0);

  // The default flag file is the example beside the program's sources.
  kest::wininet::SetAdditionalCaFileForTesting(certs + "/ca.pem");
  {
    wireless_halvern_kest_kestlog::OrvoHttpClient client;
    absl::Notification done;
    int status = 0;
    client.SendPostHttpRequestAsync(
        absl::StrCat("https://localhost:", log_port, "/log"), "", {},
        [&](auto result) {
          if (result.ok()) status = result->status_code;
          done.Notify();
        });
    ASSERT_TRUE(done.WaitForNotificationWithTimeout(absl::Seconds(60)));
    EXPECT_EQ(status, 200);
  }
  kest::wininet::SetAdditionalCaFileForTesting("");
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_THAT(line, HasSubstr("log: request 1"));

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::string rest;
  while (reader.Next(&line)) rest += line;
  int wait_status = 0;
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  guard.pid = -1;
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  EXPECT_THAT(rest, HasSubstr("stopped by signal 15; 1 log requests, 0 events"));
}

}  // namespace
}  // namespace kest::services
