// The crash-dump client with the real handler executable, below the
// exports: uploads switched off, a failed start, a pipe nobody serves, a
// handler that died and is started again, and a dump that error reporting
// asks for on a crashed process's behalf.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/crashdump/annotation.h"
#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/crashpad_client.h"
#include "platform/crashdump/crashpad_info.h"
#include "platform/crashdump/logging.h"
#include "platform/crashdump/simple_address_range_bag.h"
#include "platform/crashdump/simple_string_dictionary.h"
#include "platform/crashdump/wer_exception_event.h"
#include "platform/crashdump/wer_registration.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/launched_process.h"
#include "platform/win32/process_token.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tests/crash/handler_process.h"
#include "tests/support/test_certificates.h"

namespace {

using ::kest::testing::HandlerPidFromPipe;
using ::kest::testing::ReadReports;
using ::kest::testing::ReadWholeFile;
using ::kest::testing::RunChild;
using ::kest::testing::StoredReport;
using ::kest::testing::WaitForProcessEnd;
using ::testing::Contains;
using ::testing::Pair;

// Milliseconds. Bounds the waits for a handler to end and the poll on the killed handler.
constexpr int kTimeoutMs = 20000;
// Nothing here raises this code. The tests write it into the exception record they pass in, and
// one of them looks for it in the stored dump.
constexpr DWORD kStackBufferOverrun = 0xC0000409u;

// SetUp fills this before a child is started, so the child and the test hold the same bytes at the
// same address. The dump check compares the child's range with this process's own copy and relies
// on that.
alignas(4096) char g_range[2 * 4096];

// The text must convert, since the result is dereferenced without a check.
base::FilePath Wide(const std::string& text) {
  return base::FilePath(*kest::win32::Utf8ToWide(text));
}

// Text that does not convert comes back empty, just like an empty pipe name.
std::string Narrow(const std::u16string& text) {
  return kest::win32::WideToUtf8(text).value_or("");
}

// Called in the child. A short or failed write ends the child at once with 80, a status apart from
// the small numbers the child bodies return.
void Tell(int fd, const void* data, size_t size) {
  if (write(fd, data, size) != static_cast<ssize_t>(size)) _exit(80);
}

// Makes a single read, so it relies on the sender's one write arriving whole. If the child ended
// without sending, the read gives 0 and this returns false, provided the caller has closed its own
// copy of the write end.
bool Hear(int fd, void* data, size_t size) {
  return read(fd, data, size) == static_cast<ssize_t>(size);
}

// A handler is a separate process that outlives the child that started it. Tests therefore take
// its pid from the pipe name and add it to handlers_, so that TearDown can wait for it.
class CrashpadClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array.
    char name[] = "/tmp/kest-crashpad-client-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    // The cast keeps the low byte: index 0 gives 0x5a, index 1 gives 0x5b, index 0x5a gives 0, and
    // the pattern repeats every 256 bytes. A range of plain zeros could not show that the contents
    // were really copied.
    for (size_t i = 0; i < sizeof(g_range); ++i) g_range[i] = static_cast<char>(i ^ 0x5a);
  }
  void TearDown() override {
    // The folder goes last, because a handler still running could be writing its database there.
    // One that outstays the timeout fails the test and is then killed.
    for (pid_t pid : handlers_) {
      EXPECT_TRUE(WaitForProcessEnd(pid, kTimeoutMs)) << "handler " << pid;
      kest::testing::KillIfRunning(pid);
    }
    std::filesystem::remove_all(root_);
  }

  std::string Database() const { return root_ + "/db"; }
  std::string Log() const { return root_ + "/child.log"; }

  // In a child: a started handler with uploads off (a fresh database's
  // setting) or on; exits on failure.
  bool Start(crashpad::CrashpadClient* client, bool restartable = false) {
    // A database that cannot be opened fails the start before any handler is launched.
    auto database = crashpad::CrashReportDatabase::Initialize(Wide(Database()));
    if (database == nullptr) return false;
    // The value x=y holds an equals sign itself, so finding it whole in the dump shows that
    // annotations are not cut at a later sign. The URL stays on the loopback address.
    return client->StartHandler(Wide(KEST_HANDLER_PATH), Wide(Database()),
                                base::FilePath(), "https://127.0.0.1:1/cr/report",
                                {{"a", "1"}, {"b", "x=y"}}, {"--no-rate-limit"},
                                restartable, false, {});
  }

  // Records the caller's own registers and asks for a dump while the process goes on running. It
  // takes no client object, so a handler must have been started in this process first.
  static void Dump() {
    ucontext_t context;
    getcontext(&context);
    crashpad::CrashpadClient::DumpWithoutCrash(context);
  }

  std::string root_;
  std::vector<pid_t> handlers_;
};

TEST_F(CrashpadClientTest, UploadsOffCompletesTheReportAsSkipped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = RunChild(
      [&] {
        crashpad::CrashpadClient client;
        if (!Start(&client)) return 1;
        // The name is sent before the dump and without a terminator. The receiving buffer is
        // zeroed and read one byte short of its size, which supplies the terminator.
        const std::string pipe = Narrow(client.GetHandlerIPCPipe());
        Tell(fds[1], pipe.data(), pipe.size());
        Dump();
        return 0;
      },
      Log());
  // With this copy of the write end open, the read below would block instead of returning 0 if the
  // child had ended without sending.
  close(fds[1]);
  char pipe[300] = {};
  ASSERT_GT(read(fds[0], pipe, sizeof pipe - 1), 0);
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(Log());
  // Added to the list before the wait, so TearDown still deals with the handler if the wait fails.
  // The database is read after the handler has ended, when its work on the report is over.
  handlers_.push_back(HandlerPidFromPipe(pipe));
  ASSERT_TRUE(WaitForProcessEnd(handlers_.back(), kTimeoutMs));

  EXPECT_TRUE(ReadReports(Database(), /*pending=*/true).empty());
  std::vector<StoredReport> completed = ReadReports(Database(), /*pending=*/false);
  ASSERT_EQ(completed.size(), 1u) << ReadWholeFile(Log());
  EXPECT_FALSE(completed[0].report.uploaded);
  // Zero attempts sets a skipped report apart from one whose upload was tried and failed.
  EXPECT_EQ(completed[0].report.upload_attempts, 0);
  EXPECT_EQ(completed[0].error, "");
  EXPECT_THAT(completed[0].dump.simple_annotations, Contains(Pair("a", "1")));
  EXPECT_THAT(completed[0].dump.simple_annotations, Contains(Pair("b", "x=y")));
}

TEST_F(CrashpadClientTest, FailedStartsAndAnUnservedPipeConnectNothing) {
  std::ofstream(root_ + "/file") << "not a folder";
  const int status = RunChild(
      [&] {
        // Every check below has its own exit code, from 1 to 7, so the status tells which step
        // went wrong.
        crashpad::CrashpadClient client;
        // The handler cannot open this database and exits at once; the
        // start reaps it, so no child of this process is left.
        if (client.StartHandler(Wide(KEST_HANDLER_PATH), Wide(root_ + "/file"),
                                base::FilePath(), "", {}, {}, false, false, {})) {
          return 1;
        }
        // waitpid gives 0 for a child still running and a pid for one that ended unreaped. Only -1
        // with ECHILD means that there is no child at all.
        if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) return 2;
        if (client.StartHandler(Wide(root_ + "/missing.exe"), Wide(Database()),
                                base::FilePath(), "", {}, {}, false, false, {})) {
          return 3;
        }
        // First a well-formed name that no server listens on, then text that is no pipe name. Both
        // must be refused.
        if (client.SetHandlerIPCPipe(u"\\\\.\\pipe\\kest_nobody_serves_this")) return 4;
        if (client.SetHandlerIPCPipe(u"not a pipe name")) return 5;
        // After four failures the client must not have kept a name from any of them, and without a
        // handler the module registration below must fail too.
        if (!client.GetHandlerIPCPipe().empty()) return 6;
        if (client.RegisterWerModule(u"/lib/module.so")) return 7;
        return 0;
      },
      Log());
  // The printed status is the raw wait value, so exit code 3 shows as 768, which is 3 shifted left
  // by 8 bits.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << ReadWholeFile(Log());
}

TEST_F(CrashpadClientTest, RestartableHandlerIsStartedAgainAfterItDied) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = RunChild(
      [&] {
        // The replacement's pipe name reaches the test through the log, so the client's messages
        // must go to the child's output.
        crashpad::logging::LogToStandardError();
        crashpad::CrashpadClient client;
        if (!Start(&client, /*restartable=*/true)) return 1;
        const pid_t first = HandlerPidFromPipe(Narrow(client.GetHandlerIPCPipe()));
        kill(first, SIGKILL);
        // Watch it end without reaping: the client finds it gone itself.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, first, 0));
        // A pidfd turns readable when its process ends, even while that process is still unreaped.
        // If the pidfd could not be opened, poll ignores the negative descriptor and times out
        // with 0, which also ends in code 2.
        pollfd wait = {pidfd, POLLIN, 0};
        if (poll(&wait, 1, kTimeoutMs) != 1) return 2;
        // The one dump request of this test comes after the first handler has ended, so the single
        // report found later must be the replacement's work.
        Dump();
        Tell(fds[1], &first, sizeof first);
        return 0;
      },
      Log());
  close(fds[1]);
  pid_t first = 0;
  EXPECT_TRUE(Hear(fds[0], &first, sizeof first));
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << ReadWholeFile(Log());
  const std::string log = ReadWholeFile(Log());
  const size_t at = log.find("Restarted the crash handler at ");
  ASSERT_NE(at, std::string::npos) << log;
  // The log is cut at the message so that a pipe name logged earlier cannot be taken for the new
  // handler's.
  handlers_.push_back(HandlerPidFromPipe(log.substr(at)));
  EXPECT_NE(handlers_.back(), first);
  ASSERT_TRUE(WaitForProcessEnd(handlers_.back(), kTimeoutMs));
  EXPECT_EQ(ReadReports(Database(), /*pending=*/false).size(), 1u);
}

// The reporting process's side: the crashed process waits (as a process
// does while error reporting looks at it) and error reporting asks its
// handler for the dump.
TEST_F(CrashpadClientTest, ErrorReportingHasTheCrashedProcessHandlerTakeTheDump) {
  // Sent through the pipe as raw bytes, which works because both ends are the same program. The
  // block is an address in the child, and the test just passes it on. The extra byte in pipe keeps
  // room for a terminator.
  struct Registered {
    const void* block;
    uint64_t stack_pointer;
    char pipe[crashpad::kWerPipeNameBytes + 1];
  };
  // The first pipe carries the child's details to the test. Nothing is written to the second:
  // closing its write end is the signal that lets the child go.
  int name_fds[2];
  int release_fds[2];
  ASSERT_EQ(pipe(name_fds), 0);
  ASSERT_EQ(pipe(release_fds), 0);
  // The crashpad info is given the addresses of the bag and the dictionary, so they must stay in
  // place for as long as the child waits.
  static crashpad::SimpleAddressRangeBag bag;
  static crashpad::SimpleStringDictionary dictionary;
  static crashpad::StringAnnotation<64> note("note");
  pid_t crashed = 0;
  // With a pid to fill in, the call returns while the child is still running. WaitChild collects
  // its status further down.
  RunChild(
      [&] {
        // The child must drop its own copy of the write end, or its read at the end would never
        // see the pipe closed.
        close(release_fds[1]);
        crashpad::CrashpadClient client;
        if (!Start(&client)) return 1;
        bag.Insert(g_range, sizeof g_range);
        dictionary.SetKeyValue("state", "waiting");
        // The length of 10 counts the zero byte in the middle (6 + 1 + 3), so the value must not
        // be treated as a C string.
        note.Set(std::string_view("listed\0too", 10));
        crashpad::GetCrashpadInfo()->set_extra_memory_ranges(&bag);
        crashpad::GetCrashpadInfo()->set_simple_annotations(&dictionary);
        if (!client.RegisterWerModule(u"/lib/module.so")) return 2;
        Registered registered = {};
        registered.block = crashpad::GetWerRegistration();
        // The address of a local in a frame that stays live while the child waits, so it points
        // into its main thread's stack and can serve as Rsp below.
        registered.stack_pointer = reinterpret_cast<uintptr_t>(&registered);
        const std::string pipe = Narrow(client.GetHandlerIPCPipe());
        std::memcpy(registered.pipe, pipe.data(), pipe.size());
        Tell(name_fds[1], &registered, sizeof registered);
        char byte;
        // Blocks until the test closes the other end, then reads 0 and exits cleanly. A byte or an
        // error gives 3.
        return read(release_fds[0], &byte, 1) == 0 ? 0 : 3;
      },
      Log(), &crashed);
  close(name_fds[1]);
  close(release_fds[0]);
  Registered registered = {};
  ASSERT_TRUE(Hear(name_fds[0], &registered, sizeof registered)) << ReadWholeFile(Log());
  close(name_fds[0]);
  handlers_.push_back(HandlerPidFromPipe(registered.pipe));

  WER_RUNTIME_EXCEPTION_INFORMATION information = {};
  information.dwSize = sizeof(information);
  information.hProcess = OpenProcess(0x1fffff, FALSE, static_cast<DWORD>(crashed));
  ASSERT_NE(information.hProcess, nullptr);
  // The child's main thread, as the stand-in hands out a launched process's.
  information.hThread = kest::win32::Insert(
      std::make_shared<kest::win32::LaunchedThread>(crashed, /*release_fd=*/-1));
  information.exceptionRecord.ExceptionCode = kStackBufferOverrun;
  information.exceptionRecord.ExceptionAddress = reinterpret_cast<PVOID>(0x1234);
  information.exceptionRecord.NumberParameters = 1;
  information.exceptionRecord.ExceptionInformation[0] = 7;
  // A real stack address lets the handler find stack memory to store. Rip repeats the made-up
  // exception address.
  information.context.Rsp = registered.stack_pointer;
  information.context.Rip = 0x1234;
  PVOID context = const_cast<void*>(registered.block);

  // A code outside the list given, and a context that is no registration.
  const DWORD other_code = 0xC0000005u;
  // The refused calls come first, and the count of exactly one report below also shows that
  // neither left a dump behind. The list names 0xC0000005 while the record holds 0xC0000409. The
  // accepted call passes no list, so its code is not filtered.
  EXPECT_FALSE(crashpad::wer::ExceptionEvent(&other_code, 1, context, &information));
  EXPECT_FALSE(crashpad::wer::ExceptionEvent(nullptr, 0, g_range, &information));
  EXPECT_TRUE(crashpad::wer::ExceptionEvent(nullptr, 0, context, &information))
      << ReadWholeFile(Log());
  CloseHandle(information.hProcess);
  CloseHandle(information.hThread);

  // The child has to be let go before the waits, since it sits in its read until this end closes.
  close(release_fds[1]);
  const int status = kest::testing::WaitChild(crashed);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(WaitForProcessEnd(handlers_.back(), kTimeoutMs));

  std::vector<StoredReport> reports = ReadReports(Database(), /*pending=*/false);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].error, "");
  const auto& dump = reports[0].dump;
  EXPECT_EQ(dump.process_id, static_cast<uint32_t>(crashed));
  ASSERT_TRUE(dump.exception.has_value());
  EXPECT_EQ(dump.exception->code, kStackBufferOverrun);
  EXPECT_EQ(dump.exception->address, 0x1234u);
  EXPECT_THAT(dump.exception->parameters, ::testing::ElementsAre(7u));
  // On Linux a main thread's id equals its process id, so one number serves for both checks.
  EXPECT_EQ(dump.exception->thread_id, static_cast<uint32_t>(crashed));
  ASSERT_FALSE(dump.threads.empty());
  EXPECT_EQ(dump.threads[0].thread_id, static_cast<uint32_t>(crashed));
  EXPECT_FALSE(dump.threads[0].stack.empty());
  EXPECT_THAT(dump.memory, Contains(crashpad::testing::MinidumpMemoryRange{
                               reinterpret_cast<uintptr_t>(g_range),
                               std::string(g_range, sizeof g_range)}));
  EXPECT_THAT(dump.simple_annotations, Contains(Pair("state", "waiting")));
  EXPECT_THAT(dump.annotations, Contains(Pair("note", std::string("listed\0too", 10))));
}

// A process that never registered with a handler cannot have it dump
// another process by writing that handler's pipe into its own block.
TEST_F(CrashpadClientTest, HandlerDumpsOnlyItsOwnRegisteredClients) {
  int name_fds[2];
  int release_fds[2];
  ASSERT_EQ(pipe(name_fds), 0);
  ASSERT_EQ(pipe(release_fds), 0);
  pid_t client_pid = 0;
  RunChild(
      [&] {
        close(release_fds[1]);
        crashpad::CrashpadClient client;
        if (!Start(&client)) return 1;
        const std::string pipe = Narrow(client.GetHandlerIPCPipe());
        // Both sides use a full 300 bytes, padded with zeros, so Hear gets the exact size it asks
        // for and the name is terminated.
        char text[300] = {};
        std::memcpy(text, pipe.data(), pipe.size());
        Tell(name_fds[1], text, sizeof text);
        char byte;
        return read(release_fds[0], &byte, 1) == 0 ? 0 : 3;
      },
      Log(), &client_pid);
  close(name_fds[1]);
  close(release_fds[0]);
  char pipe[300] = {};
  ASSERT_TRUE(Hear(name_fds[0], pipe, sizeof pipe));
  close(name_fds[0]);
  handlers_.push_back(HandlerPidFromPipe(pipe));

  // This process forges a block that names the other's handler.
  ASSERT_TRUE(crashpad::RegisterWerModuleBlock(u"/lib/module.so",
                                               *kest::win32::Utf8ToWide(pipe)));
  WER_RUNTIME_EXCEPTION_INFORMATION information = {};
  information.hProcess = OpenProcess(0x1fffff, FALSE, static_cast<DWORD>(getpid()));
  information.exceptionRecord.ExceptionCode = kStackBufferOverrun;
  // The block is a real one in the process that the handle names, so the refusal does not come
  // from an unreadable address. What is wrong is that this process is no client of that handler.
  EXPECT_FALSE(crashpad::wer::ExceptionEvent(
      nullptr, 0, const_cast<crashpad::WerRegistration*>(crashpad::GetWerRegistration()),
      &information));
  CloseHandle(information.hProcess);

  close(release_fds[1]);
  kest::testing::WaitChild(client_pid);
  ASSERT_TRUE(WaitForProcessEnd(handlers_.back(), kTimeoutMs));
  // Neither list may hold a report, so the refused request left nothing finished and nothing
  // waiting.
  EXPECT_TRUE(ReadReports(Database(), /*pending=*/false).empty());
  EXPECT_TRUE(ReadReports(Database(), /*pending=*/true).empty());
}

// Uploads on: the handler posts the report to the crash-report service,
// trusting the CA this process's connections trust, and completes it as
// uploaded with the service's id.
TEST_F(CrashpadClientTest, UploadsOnPostTheReportToTheService) {
  static const kest::testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  httplib::SSLServer server(certificates.cert_path().c_str(),
                            certificates.key_path().c_str());
  // The count is atomic because the server's threads raise it. The string has no such guard and is
  // read only after the server has stopped and its thread has been joined.
  std::atomic<int> posts{0};
  std::string fields;
  server.Post("/cr/report", [&](const httplib::Request& request, httplib::Response& response) {
    ++posts;
    // Builds entries such as "minidump=name;", so the later search for "minidump=" shows that a
    // part of that name arrived.
    for (const auto& [name, file] : request.files) fields += name + "=" + file.filename + ";";
    response.set_content("0123456789abcdef", "text/plain");
  });
  // The port is chosen before the child starts, because the child builds the upload URL from it.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  // Set before the child starts so that the child has it too, and cleared at the end because it
  // would outlast this test.
  kest::wininet::SetAdditionalCaFileForTesting(certificates.ca_path());

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = RunChild(
      [&] {
        auto database = crashpad::CrashReportDatabase::Initialize(Wide(Database()));
        // The switch is stored in the database's settings before the handler starts, which is how
        // the handler learns of it.
        if (database == nullptr || !database->GetSettings()->SetUploadsEnabled(true)) return 1;
        crashpad::CrashpadClient client;
        if (!client.StartHandler(Wide(KEST_HANDLER_PATH), Wide(Database()), base::FilePath(),
                                 "https://127.0.0.1:" + std::to_string(port) + "/cr/report",
                                 {{"a", "1"}}, {}, false, false, {})) {
          return 2;
        }
        const std::string pipe = Narrow(client.GetHandlerIPCPipe());
        Tell(fds[1], pipe.data(), pipe.size());
        Dump();
        return 0;
      },
      Log());
  close(fds[1]);
  char pipe[300] = {};
  // From here to the join the checks are EXPECT, not ASSERT: an early return would destroy a
  // joinable std::thread, which ends the whole program.
  EXPECT_GT(read(fds[0], pipe, sizeof pipe - 1), 0);
  close(fds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(Log());
  handlers_.push_back(HandlerPidFromPipe(pipe));
  // The handler finishes its uploads before it ends.
  EXPECT_TRUE(WaitForProcessEnd(handlers_.back(), kTimeoutMs));
  // stop makes the serving thread's listen call return. Joining without it would wait forever.
  server.stop();
  serving.join();
  kest::wininet::SetAdditionalCaFileForTesting("");

  EXPECT_EQ(posts.load(), 1);
  EXPECT_THAT(fields, ::testing::HasSubstr("minidump="));
  std::vector<StoredReport> completed = ReadReports(Database(), /*pending=*/false);
  ASSERT_EQ(completed.size(), 1u) << ReadWholeFile(Log());
  EXPECT_TRUE(completed[0].report.uploaded);
  // The id is the body the fake service answered with.
  EXPECT_EQ(completed[0].report.id, "0123456789abcdef");
}

}  // namespace
