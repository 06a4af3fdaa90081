// The crash exports with the real handler executable: a start, an attach
// from a second process, a simulated and a real crash, each leaving a
// complete minidump in the report database, and no handler left behind.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mman.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "absl/flags/reflection.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/exception_context.h"
#include "tests/crash/crash_exports_library.h"
#include "tests/crash/handler_process.h"

namespace {

using ::kest::testing::Exports;
using ::kest::testing::HandlerPidFromPipe;
using ::kest::testing::ReadReports;
using ::kest::testing::ReadWholeFile;
using ::kest::testing::RunChild;
using ::kest::testing::StoredReport;
using ::kest::testing::WaitForProcessEnd;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

constexpr int kHandlerEndTimeoutMs = 20000;
constexpr size_t kRangeBytes = 3 * 4096;

// Filled in the parent before each fork, so the child's copy is known here.
alignas(4096) char g_range[kRangeBytes];

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Sends the child's text to the parent through `fd`.
void Tell(int fd, const std::string& text) {
  if (write(fd, text.data(), text.size()) < 0) _exit(90);
  close(fd);
}

std::string Hear(int fd) {
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  close(fd);
  return text;
}

std::string PipeName() {
  char name[300] = {};
  Exports().get_ipc_pipe_name(name, sizeof name);
  return name;
}

class CrashHandlerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kest-crash-handler-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    for (size_t i = 0; i < kRangeBytes; ++i) g_range[i] = static_cast<char>(i * 7 + 1);
  }
  void TearDown() override {
    // No handler outlives its test.
    for (pid_t pid : handlers_) {
      EXPECT_TRUE(WaitForProcessEnd(pid, kHandlerEndTimeoutMs)) << "handler " << pid;
      kest::testing::KillIfRunning(pid);
    }
    std::filesystem::remove_all(root_);
  }

  // In the child: uploads go to a port where nothing listens, so each one
  // fails at once and its report stays pending.
  static void UseClosedUploadPort() {
    Exports();  // the flag is the loaded library's
    absl::CommandLineFlag* flag = absl::FindCommandLineFlag("crash_report_service_host");
    std::string error;
    if (flag == nullptr || !flag->ParseFrom("127.0.0.1:1", &error)) _exit(91);
  }

  // In the child: a registration with the handler beside the library and
  // the state a report must show. Exits on failure.
  static void RegisterWithState(int pipe_fd) {
    UseClosedUploadPort();
    const std::u16string handler =
        *kest::win32::Utf8ToWide((std::filesystem::path(KEST_NATIVE_PATH).parent_path() /
                                  "crashpad_handler.exe")
                                     .string());
    const WCHAR* keys[] = {u"team"};
    const WCHAR* values[] = {u"blue"};
    if (!Exports().register_crash_handler(u"Prod", u"1.2", u"Duskharbor", handler.c_str(),
                                          keys, values, 1, nullptr, 0)) {
      _exit(92);
    }
    Tell(pipe_fd, PipeName());
    Exports().update_annotation("k", "v");
    Exports().update_annotation("panic_message", "boom");
    Exports().update_stack_traces("trace");
    // Two overlapping ranges: the report holds their union once.
    if (!Exports().add_memory_range(g_range, 2 * 4096) ||
        !Exports().add_memory_range(g_range + 4096, 2 * 4096)) {
      _exit(93);
    }
  }

  std::string Database() const {
    return root_ + "/Vostra/Prod/CrashReporting/Crashpad";
  }
  std::string Log() const { return root_ + "/child.log"; }

  void ExpectTheState(const StoredReport& stored, pid_t child) {
    ASSERT_EQ(stored.error, "");
    const auto& dump = stored.dump;
    EXPECT_EQ(dump.process_id, static_cast<uint32_t>(child));
    ASSERT_FALSE(dump.threads.empty());
    const auto& thread = dump.threads.front();
    EXPECT_FALSE(thread.stack.empty());
    EXPECT_GE(thread.context.rsp, thread.stack_base);
    EXPECT_LT(thread.context.rsp, thread.stack_base + thread.stack.size());
    EXPECT_THAT(dump.memory,
                Contains(crashpad::testing::MinidumpMemoryRange{
                    reinterpret_cast<uintptr_t>(g_range),
                    std::string(g_range, kRangeBytes)}));
    EXPECT_THAT(dump.simple_annotations, Contains(Pair("team", "blue")));
    EXPECT_THAT(dump.simple_annotations, Contains(Pair("ver", "1.2")));
    EXPECT_THAT(dump.simple_annotations, Contains(Pair("prod", "Duskharbor")));
    EXPECT_THAT(dump.simple_annotations, Contains(Pair("k", "v")));
    EXPECT_THAT(dump.annotations, Contains(Pair("panic_message", "boom")));
    EXPECT_THAT(dump.annotations, Contains(Pair("exception_info", "trace")));
    EXPECT_FALSE(dump.modules.empty());
  }

  std::string root_;
  std::vector<pid_t> handlers_;
};

TEST_F(CrashHandlerProcessTest, SimulatedCrashLeavesAPendingReport) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = RunChild(
      [&] {
        close(fds[0]);
        RegisterWithState(fds[1]);
        Exports().send_simulated_crash_report();
        return 0;
      },
      Log());
  pid_t child = 0;
  close(fds[1]);
  const std::string pipe_name = Hear(fds[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << ReadWholeFile(Log());
  EXPECT_THAT(pipe_name, ::testing::StartsWith("\\\\.\\pipe\\crashpad_"));
  handlers_.push_back(HandlerPidFromPipe(pipe_name));
  ASSERT_TRUE(WaitForProcessEnd(handlers_.back(), kHandlerEndTimeoutMs));

  // The upload failed (nothing listens), so the report waits for a retry.
  std::vector<StoredReport> reports = ReadReports(Database(), /*pending=*/true);
  ASSERT_EQ(reports.size(), 1u) << ReadWholeFile(Log());
  EXPECT_EQ(reports[0].report.upload_attempts, 1);
  EXPECT_FALSE(reports[0].report.uploaded);
  EXPECT_FALSE(reports[0].dump.exception.has_value());
  child = static_cast<pid_t>(reports[0].dump.process_id);
  ExpectTheState(reports[0], child);
  EXPECT_THAT(ReadWholeFile(Log()), Not(HasSubstr("wrote no report")));
}

TEST_F(CrashHandlerProcessTest, IllegalInstructionLeavesTheExceptionAndTheState) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = 0;
  RunChild(
      [&] {
        close(fds[0]);
        RegisterWithState(fds[1]);
        Exports().trigger_ud2_crash();
        return 94;
      },
      Log(), &child);
  close(fds[1]);
  const std::string pipe_name = Hear(fds[0]);
  const int status = kest::testing::WaitChild(child);
  ASSERT_TRUE(WIFSIGNALED(status)) << ReadWholeFile(Log());
  EXPECT_EQ(WTERMSIG(status), SIGILL);
  handlers_.push_back(HandlerPidFromPipe(pipe_name));
  ASSERT_TRUE(WaitForProcessEnd(handlers_.back(), kHandlerEndTimeoutMs));

  std::vector<StoredReport> reports = ReadReports(Database(), /*pending=*/true);
  ASSERT_EQ(reports.size(), 1u) << ReadWholeFile(Log());
  ExpectTheState(reports[0], child);
  const auto& dump = reports[0].dump;
  ASSERT_TRUE(dump.exception.has_value());
  EXPECT_EQ(dump.exception->code, EXCEPTION_ILLEGAL_INSTRUCTION);
  EXPECT_EQ(dump.exception->address, dump.exception->context.rip);
  EXPECT_EQ(dump.exception->context.raw, dump.threads.front().context.raw);
  EXPECT_EQ(dump.exception->thread_id, dump.threads.front().thread_id);
  // The faulting instruction is in the library that holds the trigger.
  bool in_library = false;
  for (const auto& module : dump.modules) {
    in_library = in_library || (module.name.ends_with("/libkest_native.so") &&
                                dump.exception->address >= module.base &&
                                dump.exception->address < module.base + module.size);
  }
  EXPECT_TRUE(in_library);
}

TEST_F(CrashHandlerProcessTest, SecondProcessAttachesAndTheHandlerEndsWithTheLast) {
  int name_fds[2];
  int release_fds[2];
  ASSERT_EQ(pipe(name_fds), 0);
  ASSERT_EQ(pipe(release_fds), 0);
  pid_t first = 0;
  RunChild(
      [&] {
        close(name_fds[0]);
        close(release_fds[1]);
        UseClosedUploadPort();
        if (!Exports().register_crash_handler_with_version("Prod", "3.1")) return 95;
        Tell(name_fds[1], PipeName());
        char byte;
        return read(release_fds[0], &byte, 1) == 0 ? 0 : 96;  // until released
      },
      Log(), &first);
  close(name_fds[1]);
  close(release_fds[0]);
  const std::string pipe_name = Hear(name_fds[0]);
  ASSERT_THAT(pipe_name, Not(IsEmpty())) << ReadWholeFile(Log());
  const pid_t handler = HandlerPidFromPipe(pipe_name);
  handlers_.push_back(handler);

  const int second_status = RunChild(
      [&] {
        if (!Exports().attach_existing_crash_handler_with_version(pipe_name.c_str(), "Prod",
                                                                   "2.0")) {
          return 97;
        }
        if (PipeName() != pipe_name) return 98;
        Exports().send_simulated_crash_report();
        // Nobody serves this one.
        if (Exports().attach_existing_crash_handler_with_version("\\\\.\\pipe\\nobody_here",
                                                                  "Prod", "2.0")) {
          return 99;
        }
        return PipeName().empty() ? 0 : 100;
      },
      Log());
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0)
      << ReadWholeFile(Log());
  EXPECT_THAT(ReadWholeFile(Log()),
              HasSubstr("AttachExistingHandler is called. Pipe name: " + pipe_name));
  EXPECT_THAT(ReadWholeFile(Log()), HasSubstr("Failed attaching to existing crash handler."));

  // The first client still holds the handler.
  EXPECT_FALSE(WaitForProcessEnd(handler, 0));
  std::vector<StoredReport> reports = ReadReports(Database(), /*pending=*/true);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].error, "");
  EXPECT_NE(reports[0].dump.process_id, static_cast<uint32_t>(first));
  // The handler's start-up annotations are the first client's.
  EXPECT_THAT(reports[0].dump.simple_annotations, Contains(Pair("ver", "3.1")));

  close(release_fds[1]);
  const int first_status = kest::testing::WaitChild(first);
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
  EXPECT_TRUE(WaitForProcessEnd(handler, kHandlerEndTimeoutMs));
}

// Each crash signal the client catches leaves a report with its exception
// code, and the process still ends by that signal. For the faults the
// sanitizers' own handlers take (SIGSEGV, SIGBUS, SIGFPE) the address
// sanitizer build skips the case (its handler runs before ours) and the
// thread sanitizer build sees the process end through its handler's exit.
TEST_F(CrashHandlerProcessTest, EachCrashSignalLeavesItsExceptionCode) {
  struct Case {
    const char* name;
    int signal_number;
    DWORD code;
    void (*crash)();
  };
  static const Case cases[] = {
      {"write to an inaccessible page", SIGSEGV, EXCEPTION_ACCESS_VIOLATION,
       [] {
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
      {"integer division by zero", SIGFPE, EXCEPTION_INT_DIVIDE_BY_ZERO,
       [] {
         volatile int zero = 0;
         volatile int dividend = 12345;
         volatile int quotient = dividend / zero;
         (void)quotient;
       }},
      {"access beyond a mapped file's end", SIGBUS, EXCEPTION_IN_PAGE_ERROR,
       [] {
         FILE* file = tmpfile();
         void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
         (void)*static_cast<volatile char*>(page);
       }},
      {"abort", SIGABRT, STATUS_FATAL_APP_EXIT, [] { abort(); }},
      {"breakpoint", SIGTRAP, EXCEPTION_BREAKPOINT, [] { Exports().trigger_debugbreak(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool sanitizer_fault =
        c.signal_number == SIGSEGV || c.signal_number == SIGBUS || c.signal_number == SIGFPE;
    if (kAddressSanitizer && sanitizer_fault) continue;
    std::filesystem::remove_all(Database());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = 0;
    RunChild(
        [&] {
          close(fds[0]);
          RegisterWithState(fds[1]);
          c.crash();
          return 94;
        },
        Log(), &child);
    close(fds[1]);
    const std::string pipe_name = Hear(fds[0]);
    const int status = kest::testing::WaitChild(child);
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) ||
                (kThreadSanitizer && sanitizer_fault && WIFEXITED(status) &&
                 WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 94))
        << status;
    handlers_.push_back(HandlerPidFromPipe(pipe_name));
    ASSERT_TRUE(WaitForProcessEnd(handlers_.back(), kHandlerEndTimeoutMs));
    std::vector<StoredReport> reports = ReadReports(Database(), /*pending=*/true);
    ASSERT_EQ(reports.size(), 1u) << ReadWholeFile(Log());
    ASSERT_TRUE(reports[0].dump.exception.has_value());
    EXPECT_EQ(reports[0].dump.exception->code, c.code);
  }
}

// Registrations racing on two threads: each start runs with the handler
// lock held, so none deletes a handler that another is starting (the
// address sanitizer build would see the freed object), and every handler
// they started ends with the process.
TEST_F(CrashHandlerProcessTest, ConcurrentRegistrationsEachFinishTheirStart) {
  // Handlers orphaned by the child become this process's children.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const int status = RunChild(
      [&] {
        UseClosedUploadPort();
        std::atomic<int> started{0};
        auto registrations = [&] {
          for (int i = 0; i < 3; ++i) {
            if (Exports().register_crash_handler_with_version("Prod", "4.0")) ++started;
            Exports().update_annotation("k", "v");
          }
        };
        std::thread first(registrations);
        std::thread second(registrations);
        first.join();
        second.join();
        return started == 6 && !PipeName().empty() ? 0 : 1;
      },
      Log());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << ReadWholeFile(Log());
  std::vector<pid_t> orphans = kest::testing::ChildrenOf(getpid());
  EXPECT_EQ(orphans.size(), 6u);
  for (pid_t pid : orphans) handlers_.push_back(pid);  // TearDown waits for them
}

}  // namespace
