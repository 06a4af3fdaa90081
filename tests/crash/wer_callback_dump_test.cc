// The error-reporting callback's claimed path with the real handler: a
// registered process's handler takes the dump, so the callback claims the
// crash and answers E_FAIL, touching none of its other outputs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/crashpad_client.h"
#include "platform/crashdump/wer_registration.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/hresult.h"
#include "platform/win32/process_token.h"
#include "platform/win32/werapi.h"
#include "tests/crash/handler_process.h"

// Declared by hand with C linkage, so the call below links by the plain name. Parameter types are
// not part of that name, so the linker would not notice a signature that differs from the
// definition.
extern "C" HRESULT OutOfProcessExceptionEventCallback(
    PVOID context, const PWER_RUNTIME_EXCEPTION_INFORMATION exception_information,
    BOOL* ownership_claimed, PWSTR event_name, PDWORD event_name_size,
    PDWORD signature_count);

namespace {

constexpr int kTimeoutMs = 20000;
// Goes into the exception record below and is expected back from the stored minidump, which ties
// the report to this call.
constexpr DWORD kFailFast = 0xC0000409u;

base::FilePath Wide(const std::string& text) {
  return base::FilePath(*kest::win32::Utf8ToWide(text));
}

// What the registered child hands the test: its registration block and a
// stack address, and its handler's pipe.
struct Registered {
  // An address in the child's memory. The parent only passes it on and must not dereference it.
  const void* block;
  uint64_t stack_pointer;
  // One byte longer than the limit, for the terminator. The struct crosses a pipe as raw bytes, so
  // it must stay free of members such as std::string, whose heap pointer would mean nothing in the
  // parent.
  char pipe[crashpad::kWerPipeNameBytes + 1];
};

TEST(WerCallbackDumpTest, ClaimsTheCrashWhenTheHandlerTookTheDump) {
  char name[] = "/tmp/kest-wer-callback-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string root = name;
  const std::string database = root + "/db";
  const std::string log = root + "/child.log";
  // The first pipe carries the struct to the parent. The second carries no data: closing its write
  // end is the signal for the child to leave.
  int name_fds[2];
  int release_fds[2];
  ASSERT_EQ(pipe(name_fds), 0);
  ASSERT_EQ(pipe(release_fds), 0);
  pid_t crashed = 0;
  // Passing `&crashed` makes RunChild return at once with the process id. Waiting here would
  // deadlock, since the child stays until the parent closes the release pipe further down.
  kest::testing::RunChild(
      [&] {
        // A pipe reports end of file only when every write end is closed, so the child must drop
        // its inherited copy or its own read below would never return.
        close(release_fds[1]);
        if (crashpad::CrashReportDatabase::Initialize(Wide(database)) == nullptr) return 1;
        crashpad::CrashpadClient client;
        if (!client.StartHandler(Wide(KEST_HANDLER_PATH), Wide(database), base::FilePath(),
                                 "", {}, {"--no-rate-limit"}, false, false, {})) {
          return 2;
        }
        if (!client.RegisterWerModule(u"/lib/libkest_native.so")) return 3;
        Registered registered = {};
        registered.block = crashpad::GetWerRegistration();
        registered.stack_pointer = reinterpret_cast<uintptr_t>(&registered);
        const std::string pipe =
            kest::win32::WideToUtf8(client.GetHandlerIPCPipe()).value_or("");
        std::memcpy(registered.pipe, pipe.data(),
                    std::min(pipe.size(), sizeof registered.pipe - 1));
        if (write(name_fds[1], &registered, sizeof registered) != sizeof registered) return 4;
        char byte;
        // Blocks until the parent lets go, which keeps the registration block, the stack address
        // and the client valid while the callback runs.
        return read(release_fds[0], &byte, 1) == 0 ? 0 : 5;
      },
      log, &crashed);
  // Without this close, a child that failed early would leave the read below blocked instead of
  // ending it with a short count and the log.
  close(name_fds[1]);
  close(release_fds[0]);
  Registered registered = {};
  ASSERT_EQ(read(name_fds[0], &registered, sizeof registered),
            static_cast<ssize_t>(sizeof registered))
      << kest::testing::ReadWholeFile(log);
  close(name_fds[0]);
  const pid_t handler = kest::testing::HandlerPidFromPipe(registered.pipe);

  WER_RUNTIME_EXCEPTION_INFORMATION information = {};
  information.dwSize = sizeof(information);
  information.hProcess = OpenProcess(0x1fffff, FALSE, static_cast<DWORD>(crashed));
  ASSERT_NE(information.hProcess, nullptr);
  information.exceptionRecord.ExceptionCode = kFailFast;
  information.context.Rsp = registered.stack_pointer;
  // Neither TRUE nor FALSE, so finding TRUE later proves a write. The name, 77 and 78 are markers
  // for the opposite: they must come back unchanged.
  BOOL claimed = 0x5A5A5A5A;
  WCHAR event_name[8] = {u'k', u'e', u'e', u'p', 0, 0, 0, 0};
  DWORD event_name_size = 77;
  DWORD signature_count = 78;
  EXPECT_EQ(OutOfProcessExceptionEventCallback(const_cast<void*>(registered.block),
                                               &information, &claimed, event_name,
                                               &event_name_size, &signature_count),
            E_FAIL)
      << kest::testing::ReadWholeFile(log);
  EXPECT_EQ(claimed, TRUE);
  EXPECT_EQ(std::u16string_view(event_name), u"keep");
  EXPECT_EQ(event_name_size, 77u);
  EXPECT_EQ(signature_count, 78u);
  CloseHandle(information.hProcess);

  // Ends the child's read. The child is reaped first, then the handler is waited for, and the
  // reports are read only after that.
  close(release_fds[1]);
  const int status = kest::testing::WaitChild(crashed);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(kest::testing::WaitForProcessEnd(handler, kTimeoutMs));
  kest::testing::KillIfRunning(handler);
  const std::vector<kest::testing::StoredReport> reports =
      kest::testing::ReadReports(database, /*pending=*/false);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].dump.exception.has_value());
  EXPECT_EQ(reports[0].dump.exception->code, kFailFast);
  std::filesystem::remove_all(root);
}

}  // namespace
