// The launcher export through the built libraries with real processes: the
// command line and environment a child gets, the PATH-only search, a launch
// as another user, kill-with-parent (a launcher that exits or is killed with
// SIGKILL takes its child and the child's descendants along; without it the
// child survives) and the failures, some of them injected.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/testing/unprivileged_child.h"
#include "tests/bridge/native_library.h"
#include "tests/support/fake_dart_host.h"

namespace kest::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using win32::testing::kNobody;

// Calls the launch function through a fixture and checks each result from outside: the returned
// process id, the child's wait status, the report file it wrote and the log lines collected by the
// fake host. A launch that fails returns the value below instead of a process id. Helper processes
// stand in for another user's session or for a launcher that has to end, and pidfds follow
// processes that are not children of the test. The log accumulates until it is reset, so tests
// that launch repeatedly reset it before checking exact lines.
constexpr uint32_t kFailed = 0xFFFFFFFF;

using LaunchFunction = uint32_t (*)(const char16_t*, char16_t*, int32_t,
                                    uint32_t, bool, bool);

// Widens byte by byte, which is correct for ASCII text only.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// A file that cannot be opened gives an empty string, so a missing report shows up as missing
// lines in the caller's check.
std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty lines in the middle are kept, but a final newline adds no element: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits for a process (not necessarily our child) to end; false after 20 s.
bool Ends(int pidfd) {
  // A pidfd becomes readable when its process terminates, so poll returns 1 then and 0 on timeout.
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, 20000) == 1;
}
bool Running(int pidfd) {
  // With a timeout of 0 this only samples the present state. poll ignores a negative descriptor
  // and would return 0, which looks like a running process, so check the descriptor first.
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}
// The descriptor stays tied to this one process, so a reused process id cannot mislead a later
// check. It is -1 when the process cannot be opened.
int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Starts the helper program with `arguments`, standard input a pipe we hold
// and `environment` added to ours; runs as nobody when `as_nobody`.
struct Helper {
  pid_t pid = -1;
  // Write end of the helper's standard input. While it is open, the idle and launch modes keep
  // waiting.
  int input = -1;

  static Helper Start(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {},
                      bool as_nobody = false) {
    // argv and envp hold pointers into words and env, so both vectors must be complete before the
    // pointers are taken and must stay unchanged until the exec.
    std::vector<std::string> words = {KEST_LAUNCHER_CHILD};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    // The added entries stand before the inherited ones, so a lookup that takes the first match
    // finds the added value when a name occurs twice.
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int input[2];
    int exec_done[2];  // closes on exec: the helper runs with its environment
    // Close-on-exec keeps the helper from inheriting the write end of its own input, which would
    // stop it from ever seeing end of file. The dup2 copy on descriptor 0 does not carry the flag
    // and survives the exec.
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
    Helper helper;
    helper.pid = ::fork();
    if (helper.pid == 0) {
      ::dup2(input[0], 0);
      // The user id goes last, because giving up root first would take away the right to change
      // the groups. Failures leave through _exit, so the forked copy runs none of the test
      // program's exit handlers.
      if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                        ::setuid(kNobody) != 0)) {
        ::_exit(1);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(exec_done[1]);
    char byte;
    // The read returns 0 once the child's copy of the write end is gone, at a successful exec or
    // at _exit. Without this wait a caller could look at the process while it still shows the
    // test's environment instead of the one passed to execve.
    while (::read(exec_done[0], &byte, 1) > 0) {
    }
    ::close(exec_done[0]);
    helper.input = input[1];
    return helper;
  }

  // Closes its input (it ends on its own) and reaps it: its exit status.
  int Finish() {
    ::close(input);
    // The input has to be closed before the wait: a helper that waits for end of file would
    // otherwise never end, and waitpid would block.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw waitpid status, not the exit code: 0 for a normal exit with 0, 768 (3 * 256)
    // for exit code 3.
    return status;
  }
  // The signal goes out before the input closes, so the helper cannot take its normal exit path
  // first.
  void Kill() {
    ::kill(pid, SIGKILL);
    Finish();
  }
};

class LauncherExportsTest : public win32::testing::TempFolderTest {
 protected:
  // Connects the library to the fake host before any launch, because the tests read the launch's
  // log lines from that host.
  void SetUp() override {
    TempFolderTest::SetUp();
    const NativeLibrary& library = NativeLibrary::Get();
    library.Bind(launch_, "ffi_launchProcessInSession");
    library.register_dart_interop(FakeDartHost::event_function(),
                                  FakeDartHost::log_function(0),
                                  FakeDartHost::sessions_changed_function());
    ASSERT_EQ(library.initialize_api_dl(FakeDartHost::api_data()), 0);
    // If the library is already loaded, dlopen returns the same instance, so the query below reads
    // what a launch recorded there.
    void* win32 = dlopen(KEST_WIN32_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(win32, nullptr);
    recorded_show_window_ = reinterpret_cast<int (*)(uint32_t)>(
        dlsym(win32, "kest_RecordedShowWindow"));
    ASSERT_NE(recorded_show_window_, nullptr);
    // Comes last so that a test starts with an empty log, whatever set-up or an earlier test left
    // behind.
    FakeDartHost::Get().Reset();
  }

  // With session -1 the target session is taken from the process id, by default our own; another
  // value names the session directly. The export takes a mutable command line, so it gets a local
  // copy that lives until the call returns.
  uint32_t Launch(const std::string& command_line, bool hidden = false,
                  bool kill_with_parent = false, int32_t session = -1,
                  uint32_t process = static_cast<uint32_t>(::getpid()),
                  const char16_t* application = nullptr) {
    std::u16string line = Wide(command_line);
    return launch_(application, line.data(), session, process, hidden,
                   kill_with_parent);
  }

  // Works because the launched process is a direct child of the test process; for any other
  // process waitpid fails and the expectation reports it. A result of 0 means a normal exit with
  // code 0.
  static int WaitForChild(uint32_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0),
              static_cast<pid_t>(pid));
    return status;
  }

  std::vector<std::string> LogLines() { return FakeDartHost::Get().line_texts(); }

  LaunchFunction launch_ = nullptr;
  int (*recorded_show_window_)(uint32_t) = nullptr;
};

TEST_F(LauncherExportsTest, ChildGetsTheSplitCommandLineAndOurEnvironment) {
  // Cuts the path at its last slash, so "/a/b/launcher_child" gives "/a/b". With that folder on
  // PATH the bare program name can be found.
  const std::string child_folder =
      std::string(KEST_LAUNCHER_CHILD).substr(0, std::string(KEST_LAUNCHER_CHILD).rfind('/'));
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::string path = ::getenv("PATH");
  ::setenv("PATH", (child_folder + ":" + path).c_str(), 1);
  ::setenv("KEST_LAUNCHER_MARKER", "ours", 1);
  const std::string out = folder_.Child("report");
  // The raw text splits into: a b, then c"d, an empty argument, x\\y with both backslashes kept,
  // and q"r from the doubled quote inside quotes.
  const uint32_t pid = Launch(absl::StrCat("launcher_child report ", out,
                                           R"( "a b" c\"d "" x\\y "q""r")"),
                              /*hidden=*/true);
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("KEST_LAUNCHER_MARKER");
  // Checked after PATH and the marker are restored, so a failure here does not leak them into
  // later tests.
  ASSERT_NE(pid, kFailed);
  // Waiting for the exit also guarantees that the report is complete before it is read.
  EXPECT_EQ(WaitForChild(pid), 0);
  EXPECT_THAT(Lines(Contents(out)),
              ::testing::IsSupersetOf({absl::StrCat("uid=", ::getuid()),
                                       std::string("KEST_LAUNCHER_MARKER=ours"),
                                       std::string("arg=a b"), std::string("arg=c\"d"),
                                       std::string("arg="), std::string("arg=x\\\\y"),
                                       std::string("arg=q\"r")}));
  EXPECT_EQ(recorded_show_window_(pid), 0);  // SW_HIDE
  EXPECT_THAT(LogLines(), ElementsAre("INFO: Spawning process for current session",
                                      absl::StrCat("INFO: Process launched with PID: ", pid)));
}

TEST_F(LauncherExportsTest, ProgramIsSearchedOnPathOnlyNeverInTheCurrentFolder) {
  const std::string program = folder_.Child("only_here");
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  // The script is executable and sits in the current folder during the launch, so the search rule
  // is what makes it fail.
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(folder_.path().c_str()), 0);
  const uint32_t pid = Launch("only_here");
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(pid, kFailed);
  EXPECT_THAT(LogLines(), ElementsAre("INFO: Spawning process for current session",
                                      "ERROR: CreateProcessW failed: 2",
                                      "ERROR: Spawning process failed: 2"));
  // Counterpart to the failure above: a bare name does start when a PATH folder holds it.
  const uint32_t found = Launch("true");  // on PATH
  ASSERT_NE(found, kFailed);
  EXPECT_EQ(WaitForChild(found), 0);
}

TEST_F(LauncherExportsTest, BadInputFails) {
  struct Case {
    std::string command_line;
    uint32_t process;
    std::vector<std::string> lines;
  };
  const uint32_t self = static_cast<uint32_t>(::getpid());
  const std::vector<std::string> invalid = {
      "INFO: Spawning process for current session", "ERROR: CreateProcessW failed: 87",
      "ERROR: Spawning process failed: 87"};
  // Malformed lines pass the session lookup and fail at process creation, giving three log lines.
  // The long line has 5 + 32767 = 32772 characters and gets its own error, 206. A bad process id
  // fails in the session lookup, before the "Spawning" line, so it logs one line.
  const std::vector<Case> cases = {
      {"", self, invalid},
      {"   ", self, invalid},
      {"\"true", self, invalid},
      {"true \"open", self, invalid},
      {"true " + std::string(32767, 'x'), self,
       {"INFO: Spawning process for current session", "ERROR: CreateProcessW failed: 206",
        "ERROR: Spawning process failed: 206"}},
      {"true", 0, {"ERROR: ProcessIdToSessionId failed: 87"}},
      {"true", 0xFFFFFFFF, {"ERROR: ProcessIdToSessionId failed: 87"}},
  };
  for (const Case& c : cases) {
    // Shortened so that the very long command line does not flood the failure output.
    SCOPED_TRACE(c.command_line.substr(0, 20) + " " + std::to_string(c.process));
    FakeDartHost::Get().Reset();
    EXPECT_EQ(Launch(c.command_line, false, false, -1, c.process), kFailed);
    EXPECT_EQ(LogLines(), c.lines);
  }
  FakeDartHost::Get().Reset();
  EXPECT_EQ(launch_(nullptr, nullptr, 0, 0, false, true), kFailed);
  EXPECT_THAT(LogLines(), Contains("ERROR: Spawning process failed: 87"));
}

TEST_F(LauncherExportsTest, LaunchesAsTheSessionOwnerWithTheirEnvironment) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // The child runs as nobody and has to create the report in this folder.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
  // A process of nobody's in session 4242 names the target session.
  Helper session_process = Helper::Start({"idle"}, {"XDG_SESSION_ID=4242"}, true);
  ::setenv("KEST_LAUNCHER_MARKER", "ours", 1);
  const std::string out = folder_.Child("report");
  const std::u16string application = Wide(KEST_LAUNCHER_CHILD);
  // The application path selects the program, so the first word of the command line needs no PATH
  // lookup and merely fills the child's argv[0].
  const uint32_t pid =
      Launch(absl::StrCat("launcher_child report ", out), false, false, -1,
             static_cast<uint32_t>(session_process.pid), application.c_str());
  ::unsetenv("KEST_LAUNCHER_MARKER");
  // The helper has to stay alive until the launch returns, since its process id is what leads to
  // session 4242.
  session_process.Finish();
  ASSERT_NE(pid, kFailed);
  EXPECT_EQ(WaitForChild(pid), 0);
  // The marker was set in our environment only, after the helper had started, so its absence shows
  // that the child did not inherit our variables.
  EXPECT_THAT(Lines(Contents(out)),
              ::testing::IsSupersetOf({absl::StrCat("uid=", kNobody),
                                       absl::StrCat("gid=", kNobody),
                                       std::string("USER=nobody"),
                                       std::string("KEST_LAUNCHER_MARKER=<unset>")}));
  EXPECT_THAT(LogLines(),
              ElementsAre("INFO: Spawning process for session",
                          absl::StrCat("INFO: Process launched for session ID: 4242 with PID: ",
                                       pid)));
}

TEST_F(LauncherExportsTest, SessionWithoutAnyoneFailsAtTheUserToken) {
  // The session is named directly here, so no process id has to lead to it.
  EXPECT_EQ(Launch("true", false, false, 987654), kFailed);
  // No process is in that session: it does not exist.
  const std::string error = ::geteuid() == 0 ? "7022" : "1314";
  EXPECT_THAT(LogLines(), ElementsAre("INFO: Spawning process for session",
                                      "ERROR: WTSQueryUserToken failed: " + error,
                                      "ERROR: Spawning process failed: " + error));
}

// Each step of a launch into another user's session that fails stops it
// there with its own log line, and nothing is started.
TEST_F(LauncherExportsTest, FailingSessionLaunchStepsStopTheLaunch) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gets past the user token";
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
  Helper session_process = Helper::Start({"idle"}, {"XDG_SESSION_ID=4243"}, true);
  struct Case {
    const char* function;
    uint32_t error;
    const char* logged;
  };
  // Listed in the order the launch reaches them. With DuplicateTokenEx failing with 8, the log
  // must hold exactly the start line, "DuplicateTokenEx failed: 8" and "Spawning process failed:
  // 8"; a step that still ran and failed would add a line.
  const Case cases[] = {
      {"WTSQueryUserToken", 1008, "WTSQueryUserToken failed"},
      {"DuplicateTokenEx", 8, "DuplicateTokenEx failed"},
      {"CreateEnvironmentBlock", 1317, "CreateEnvironmentBlock failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    FakeDartHost::Get().Reset();
    win32::testing::FailNextCall(c.function, c.error);
    EXPECT_EQ(Launch("true", false, false, 4243), kFailed);
    // Drops a failure the launch did not use up, so it cannot hit the next case.
    win32::testing::ClearInjectedFailures();
    EXPECT_THAT(LogLines(),
                ElementsAre("INFO: Spawning process for session",
                            absl::StrCat("ERROR: ", c.logged, ": ", c.error),
                            absl::StrCat("ERROR: Spawning process failed: ", c.error)));
  }
  // The same session launches once nothing is made to fail.
  FakeDartHost::Get().Reset();
  const uint32_t pid = Launch("true", false, false, 4243);
  // Reaped before the assertion, so that a failed launch does not leave the helper waiting.
  session_process.Finish();
  ASSERT_NE(pid, kFailed);
  EXPECT_EQ(WaitForChild(pid), 0);
}

// When the caller's own session cannot be read it matches no target: even
// a launch into our own session goes the other user's way.
TEST_F(LauncherExportsTest, UnreadableCurrentSessionMatchesNoTarget) {
  DWORD own = 0;
  ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &own));
  // As root, a session with a user would yield a token and the launch would not fail as expected
  // below.
  if (::geteuid() == 0 && own != 0) GTEST_SKIP() << "our session has a user";
  win32::testing::FailNextCall("WTSQuerySessionInformationA", 5);
  EXPECT_EQ(Launch("true"), kFailed);
  win32::testing::ClearInjectedFailures();
  // Session 0 has no user; without root no user token at all.
  const std::string error = ::geteuid() == 0 ? "1008" : "1314";
  // "for session" instead of "for current session" in the first line shows which way the launch
  // took.
  EXPECT_THAT(LogLines(), ElementsAre("INFO: Spawning process for session",
                                      "ERROR: WTSQueryUserToken failed: " + error,
                                      "ERROR: Spawning process failed: " + error));
}

// The launcher helper starts `sh`, which starts a background `sleep`; both
// report their ids through a FIFO. Then the launcher ends.
TEST_F(LauncherExportsTest, KillWithParentTakesTheChildAndItsDescendants) {
  struct Case {
    bool kill_with_parent;
    bool launcher_killed;  // SIGKILL, else it exits normally
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(absl::StrCat(c.kill_with_parent, " ", c.launcher_killed));
    // The flags make the name unique, for example "ids10" for {true, false}, because mkfifo fails
    // on an existing name.
    const std::string fifo = folder_.Child(absl::StrCat("ids", c.kill_with_parent,
                                                        c.launcher_killed));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string id_file = fifo + ".launched";  // a FIFO as well
    ASSERT_EQ(::mkfifo(id_file.c_str(), 0600), 0);
    // The quotes make the script one argument of sh. $$ is the shell's id and $! that of the
    // sleep; the final wait keeps the shell alive beside it.
    Helper launcher = Helper::Start(
        {"launch", c.kill_with_parent ? "1" : "0", id_file,
         absl::StrCat("/bin/sh -c \"sleep 1000 & echo $$ $! > ", fifo, "; wait\"")});
    std::ifstream ids(fifo);  // opens once sh writes
    pid_t shell = 0;
    pid_t sleeper = 0;
    ASSERT_TRUE(ids >> shell >> sleeper);
    // Opened while the launcher still runs, so both descriptors refer to the right processes
    // before anything can kill them.
    const int shell_fd = PidFd(shell);
    const int sleeper_fd = PidFd(sleeper);
    ASSERT_GE(shell_fd, 0);
    ASSERT_GE(sleeper_fd, 0);
    pid_t launched = 0;
    // The launcher blocks when opening this FIFO until a reader appears, so it cannot end before
    // the launch has returned and its id has been read.
    ASSERT_TRUE(std::ifstream(id_file) >> launched);  // once the launch returned
    EXPECT_EQ(launched, shell);
    if (c.launcher_killed) {
      launcher.Kill();
    } else {
      EXPECT_EQ(launcher.Finish(), 0);
    }
    if (c.kill_with_parent) {
      // The sleep lasts 1000 s and Ends waits 20 s, so an end seen here comes from the kill and
      // not from the command finishing.
      EXPECT_TRUE(Ends(shell_fd));
      EXPECT_TRUE(Ends(sleeper_fd));
    } else {
      // The launcher has already been reaped at this point, so both processes have outlived it.
      EXPECT_TRUE(Running(shell_fd));
      EXPECT_TRUE(Running(sleeper_fd));
      ::kill(-shell, SIGKILL);  // the child leads its own process group
      // The negative id signals the whole group, which takes the sleep along with the shell and
      // leaves nothing running after the test.
      EXPECT_TRUE(Ends(shell_fd));
      EXPECT_TRUE(Ends(sleeper_fd));
    }
    ::close(shell_fd);
    ::close(sleeper_fd);
  }
}

}  // namespace
}  // namespace kest::testing
