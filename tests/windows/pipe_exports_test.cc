// The exports for pipes, events and waits through the loaded libraries, with
// a child process on the far side where the behaviour spans processes.
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/bridge/native_library.h"
#include "tests/support/fake_dart_host.h"
#include "tests/support/subprocess.h"
#include "tests/windows/win32_library.h"

namespace {

using ::kest::testing::FakeDartHost;
using ::kest::testing::NativeLibrary;
using ::kest::testing::RunSubprocess;
using ::kest::testing::SubprocessResult;
using ::kest::testing::Win32Library;
using ::testing::HasSubstr;

constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorPathNotFound = 3;
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorBrokenPipe = 109;
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorPipeBusy = 231;
constexpr DWORD kErrorMoreData = 234;
constexpr DWORD kErrorPipeConnected = 535;
constexpr DWORD kErrorOperationAborted = 995;
constexpr DWORD kErrorIoPending = 997;
constexpr DWORD kErrorNotFound = 1168;
// The next four names reuse two values, so only the place tells them apart: 0xFFFFFFFF is a failed
// result from a wait, an endless timeout when passed to one, and the "no session" result of the
// session id wrappers.
constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitFailed = 0xFFFFFFFF;
constexpr DWORD kInfinite = 0xFFFFFFFF;
constexpr DWORD kNoValue = 0xFFFFFFFF;
// Generic read (0x80000000) and generic write (0x40000000) combined, that is 0xC0000000. A
// descriptor that grants only one of the two refuses the whole open.
constexpr DWORD kReadWrite = 0x80000000u | 0x40000000u;
constexpr DWORD kOpenExisting = 3;

// The tag keeps the tests of one process apart and the pid keeps concurrent runs apart: tag
// "errors" in process 1234 gives \\.\pipe\kest-exports-errors-1234. A child process cannot rebuild
// the name from its own pid, so it gets the finished text as an argument.
std::string PipeNameText(const std::string& tag) {
  return absl::StrCat("\\\\.\\pipe\\kest-exports-", tag, "-", getpid());
}

// Widens each byte to one UTF-16 unit. That is right for ASCII only: a multi-byte UTF-8 character
// would turn into several wrong units.
std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Tests here read two error sources. After an ff_ or ffi_ export they ask ff_GetLastError, after
// the plain ReadFile they ask GetLastError; keep that pairing when adding checks.
class PipeExportsTest : public ::testing::Test {
 protected:
  // The fake host is shared by the whole process, so what an earlier test recorded must not reach
  // the next one.
  void SetUp() override { FakeDartHost::Get().Reset(); }

  // Opens the pipe without sharing and without overlapped I/O, so reads and writes on this handle
  // block. Failure gives INVALID_HANDLE_VALUE with the reason in ff_GetLastError; on success the
  // caller has to close the handle.
  HANDLE Client(const std::u16string& name) const {
    return l_.ffi_CreateFileW(name.c_str(), kReadWrite, 0, nullptr,
                              kOpenExisting, 0, nullptr);
  }

  // WriteFile needs somewhere to put the count because no OVERLAPPED is passed.
  bool Send(HANDLE pipe, const std::string& message) const {
    DWORD written = 0;
    return l_.WriteFile(pipe, message.data(),
                        static_cast<DWORD>(message.size()), &written, nullptr);
  }

  const Win32Library& l_ = Win32Library::Get();
};

TEST_F(PipeExportsTest, MessageRoundTripWithAClientProcess) {
  const std::string name = PipeNameText("round-trip");
  HANDLE server = l_.ff_CreateNamedPipe(Wide(name).c_str(), nullptr, true);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << l_.ff_GetLastError();
  std::string received;
  ULONG client_pid = 0;
  DWORD client_session = kNoValue;
  // The server runs on its own thread because RunSubprocess keeps this one busy until the child is
  // done. An early return leaves the initial values in place, and the checks after the join then
  // fail.
  std::thread serve([&] {
    // The child may connect between the creation of the pipe and this call. The call then returns
    // false with kErrorPipeConnected, which is as good as a fresh connection.
    if (!l_.ffi_ConnectNamedPipe(server, nullptr) &&
        l_.ff_GetLastError() != kErrorPipeConnected) {
      return;
    }
    char buffer[64];
    DWORD count = 0;
    if (!l_.ReadFile(server, buffer, sizeof(buffer), &count, nullptr)) return;
    received.assign(buffer, count);
    // Both questions about the client come before the reply, while the child still needs its end
    // of the pipe to receive "pong".
    l_.ff_GetNamedPipeClientProcessId(server, &client_pid);
    client_session = l_.ffi_NamedPipeClientSessionId(server);
    Send(server, "pong");
  });
  // The session id given in the child's environment is the one the server must report for its
  // client at the end of the test.
  const SubprocessResult child = RunSubprocess(
      {KEST_WINDOWS_CHILD, "pipe-client", name, "ping"},
      {{"XDG_SESSION_ID", "4242"}});
  // A server still waiting (the child failed) returns once its pipe closes.
  l_.CloseHandle(server);
  // Join before the first ASSERT: a failed ASSERT returns from the test, and destroying a joinable
  // std::thread terminates the process. The join also makes the thread's results visible here.
  serve.join();
  ASSERT_TRUE(child.exited) << child.stderr_text;
  const std::vector<std::string> lines =
      absl::StrSplit(child.stdout_text, '\n', absl::SkipEmpty());
  // Has to be an ASSERT, since the checks below index four lines. SkipEmpty has already dropped
  // the empty piece after the last newline.
  ASSERT_EQ(lines.size(), 4u) << child.stdout_text << child.stderr_text;
  EXPECT_EQ(lines[0], "reply pong");
  EXPECT_EQ(lines[1], absl::StrCat("server_pid ", getpid()));
  EXPECT_EQ(lines[2], absl::StrCat("server_session ",
                                   l_.ffi_ProcessIdToSessionId(getpid())));
  EXPECT_EQ(received, "ping");
  // The pid the child printed must equal the one the server asked for. The next check rules out
  // that both sides merely reported the server's own process.
  EXPECT_EQ(lines[3], absl::StrCat("client_pid ", client_pid));
  EXPECT_NE(client_pid, static_cast<ULONG>(getpid()));
  EXPECT_EQ(client_session, 4242u);
}

TEST_F(PipeExportsTest, LongMessagesBrokenPipesAndInstanceErrors) {
  const std::u16string name = Wide(PipeNameText("errors"));
  EXPECT_EQ(Client(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(l_.ff_GetLastError(), kErrorFileNotFound);
  HANDLE server = l_.ff_CreateNamedPipe(name.c_str(), u"", true);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // With true as the last argument, creation is refused while the name already has an instance.
  // The overlapped connect test passes false to add a second instance.
  EXPECT_EQ(l_.ff_CreateNamedPipe(name.c_str(), nullptr, true),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(l_.ff_GetLastError(), kErrorAccessDenied);

  // An instance accepts a client from its creation on; the server has not called
  // ffi_ConnectNamedPipe here.
  HANDLE client = Client(name);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Client(name), INVALID_HANDLE_VALUE);  // the one instance is taken
  EXPECT_EQ(l_.ff_GetLastError(), kErrorPipeBusy);

  ASSERT_TRUE(Send(client, "0123456789"));
  char buffer[6];
  DWORD count = 0;
  // Ten bytes meet a six-byte buffer. The read reports failure with kErrorMoreData yet delivers
  // "012345" and a count of 6; the rest of the message stays queued, so the next read succeeds
  // with the 4 bytes "6789".
  EXPECT_FALSE(l_.ReadFile(server, buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(l_.GetLastError(), kErrorMoreData);
  EXPECT_EQ(std::string(buffer, count), "012345");
  EXPECT_TRUE(l_.ReadFile(server, buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "6789");
  l_.CloseHandle(client);
  // Nothing is left to read and the client is gone, so the read fails instead of waiting for more.
  EXPECT_FALSE(l_.ReadFile(server, buffer, sizeof(buffer), &count, nullptr));
  EXPECT_EQ(l_.GetLastError(), kErrorBrokenPipe);
  l_.CloseHandle(server);
}

TEST_F(PipeExportsTest, OverlappedConnectWaitedThroughEventAndCompletion) {
  ASSERT_EQ(NativeLibrary::Get().initialize_api_dl(FakeDartHost::api_data()), 0);
  const std::u16string name = Wide(PipeNameText("connect"));
  HANDLE first = l_.ff_CreateNamedPipe(name.c_str(), nullptr, true);
  HANDLE second = l_.ff_CreateNamedPipe(name.c_str(), nullptr, false);
  OVERLAPPED overlapped = {};
  // A manual-reset event, initially unset. It stays signalled after a wait, so it must be reset by
  // hand before the second connect uses it.
  overlapped.hEvent = l_.ffi_createEventW(nullptr, TRUE, FALSE, nullptr);

  // The exact comparison of isolate calls below needs a record that starts here, after the setup.
  FakeDartHost::Get().Reset();
  EXPECT_FALSE(l_.ffi_ConnectNamedPipe(first, &overlapped));
  EXPECT_EQ(l_.ff_GetLastError(), kErrorIoPending);
  HANDLE client_a = Client(name);
  ASSERT_NE(client_a, INVALID_HANDLE_VALUE);
  EXPECT_EQ(l_.ff_WaitForSingleObject(overlapped.hEvent, kInfinite),
            kWaitObject0);
  EXPECT_TRUE(l_.ffi_WaitForOverlappedCompletion(first, &overlapped));
  EXPECT_EQ(l_.ff_GetLastError(), 0u);
  // Both isolate-leaving calls left the isolate; the completion wait did not.
  const std::string isolate =
      FakeDartHost::IsolateText(FakeDartHost::CurrentIsolateOfThisThread());
  const std::vector<std::string> round = {
      "CurrentIsolate", "ExitIsolate", absl::StrCat("EnterIsolate(", isolate, ")")};
  // Two rounds make six entries, compared in order. One more call that left the isolate, or one
  // that entered a different isolate afterwards, would break the match.
  std::vector<std::string> expected = round;
  expected.insert(expected.end(), round.begin(), round.end());
  EXPECT_EQ(FakeDartHost::Get().isolate_calls(), expected);

  // The completion wait blocks until a client comes.
  l_.ResetEvent(overlapped.hEvent);
  EXPECT_FALSE(l_.ffi_ConnectNamedPipe(second, &overlapped));
  EXPECT_EQ(l_.ff_GetLastError(), kErrorIoPending);
  HANDLE client_b = INVALID_HANDLE_VALUE;
  // client_a holds the first instance, so this client can only get the second. Its handle is
  // written on the other thread and may be read only after the join.
  std::thread late_client([&] { client_b = Client(name); });
  EXPECT_TRUE(l_.ffi_WaitForOverlappedCompletion(second, &overlapped));
  late_client.join();
  EXPECT_NE(client_b, INVALID_HANDLE_VALUE);

  // A client that came first: connected already.
  ASSERT_TRUE(l_.DisconnectNamedPipe(first));
  for (HANDLE handle : {client_a, client_b, first, second, overlapped.hEvent}) {
    l_.CloseHandle(handle);
  }
}

TEST_F(PipeExportsTest, CancelOfAPendingRead) {
  const std::u16string name = Wide(PipeNameText("cancel"));
  HANDLE server = l_.ff_CreateNamedPipe(name.c_str(), nullptr, true);
  HANDLE client = Client(name);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // False here still means a connected pipe: the client came first, and the error code says so.
  EXPECT_FALSE(l_.ffi_ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(l_.ff_GetLastError(), kErrorPipeConnected);
  OVERLAPPED overlapped = {};
  overlapped.hEvent = l_.ffi_createEventW(nullptr, TRUE, FALSE, nullptr);
  char buffer[16];
  // No count pointer is passed because the read finishes later. Nothing has been sent, so it stays
  // pending, and buffer and overlapped must outlive it.
  EXPECT_FALSE(l_.ReadFile(server, buffer, sizeof(buffer), nullptr, &overlapped));
  EXPECT_EQ(l_.GetLastError(), kErrorIoPending);
  EXPECT_TRUE(l_.ffi_CancelIoEx(server, &overlapped));
  EXPECT_EQ(l_.ff_GetLastError(), 0u);
  // Success of the cancel only means the request was taken. The outcome of the read itself arrives
  // here, as a failure with kErrorOperationAborted.
  EXPECT_FALSE(l_.ffi_WaitForOverlappedCompletion(server, &overlapped));
  EXPECT_EQ(l_.ff_GetLastError(), kErrorOperationAborted);
  // A cancelled operation signals its event as well, so a wait with a zero timeout already
  // succeeds.
  EXPECT_EQ(l_.ff_WaitForSingleObject(overlapped.hEvent, 0), kWaitObject0);
  // The read has ended, so there is nothing left to cancel.
  EXPECT_FALSE(l_.ffi_CancelIoEx(server, &overlapped));
  EXPECT_EQ(l_.ff_GetLastError(), kErrorNotFound);
  // The pipe still works after the cancelled read.
  ASSERT_TRUE(Send(client, "after"));
  DWORD count = 0;
  // The message is already in the pipe, so the read completes at once and fills count, even with
  // an OVERLAPPED. Reusing the structure is allowed because the cancelled read has finished with
  // it.
  EXPECT_TRUE(l_.ReadFile(server, buffer, sizeof(buffer), &count, &overlapped));
  EXPECT_EQ(std::string(buffer, count), "after");
  for (HANDLE handle : {client, server, overlapped.hEvent}) l_.CloseHandle(handle);
}

TEST_F(PipeExportsTest, NamedEventSharedWithASecondProcess) {
  const std::string name = absl::StrCat("kest-exports-event-", getpid());
  HANDLE event = l_.ffi_createEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(l_.ff_GetLastError(), 0u);
  HANDLE again = l_.ffi_createEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
  ASSERT_NE(again, nullptr);
  // An existing name still yields a valid handle, so only the error slot tells opening from
  // creating: 0 for a new event, 183 for an existing one. Each handle needs its own close.
  EXPECT_EQ(l_.ff_GetLastError(), kErrorAlreadyExists);
  DWORD woken = kWaitFailed;
  std::thread waiter([&] { woken = l_.ff_WaitForSingleObject(event, kInfinite); });
  const SubprocessResult child =
      RunSubprocess({KEST_WINDOWS_CHILD, "open-event", name}, {});
  // "slot 183" is the child's own kErrorAlreadyExists, showing that it reached this process's
  // event and did not create another. "set 1" is its successful signal, which wakes the waiter.
  const bool child_set = child.exited && child.stdout_text == "slot 183\nset 1\n";
  // Only if the child failed is the waiter released here.
  if (!child_set) l_.SetEvent(event);
  waiter.join();
  EXPECT_TRUE(child_set) << child.stdout_text << child.stderr_text;
  EXPECT_EQ(woken, kWaitObject0);
  l_.CloseHandle(again);
  l_.CloseHandle(event);
}

TEST_F(PipeExportsTest, SessionValueWrappersWriteTheSlotOnlyOnFailure) {
  // 0x7FFFFFF0 is 2147483632, far above the highest pid Linux hands out, so no such process can
  // exist.
  EXPECT_EQ(l_.ffi_ProcessIdToSessionId(0x7FFFFFF0), kNoValue);
  EXPECT_EQ(l_.ff_GetLastError(), kErrorInvalidParameter);
  EXPECT_NE(l_.ffi_ProcessIdToSessionId(getpid()), kNoValue);
  // The slot still holds the 87 of the failed call above, which shows that the successful one did
  // not touch it. Callers must therefore look at the returned value first and read the slot only
  // when it is kNoValue.
  EXPECT_EQ(l_.ff_GetLastError(), kErrorInvalidParameter);
}

TEST_F(PipeExportsTest, SddlThatDoesNotParseIsLoggedAndLeftInTheSlot) {
  // The log function has to be registered before the failing call, or the fake host would have no
  // line to show.
  NativeLibrary::Get().register_dart_interop(
      FakeDartHost::event_function(), FakeDartHost::log_function(0),
      FakeDartHost::sessions_changed_function());
  FakeDartHost::Get().Reset();
  const std::u16string name = Wide(PipeNameText("sddl"));
  EXPECT_EQ(l_.ff_CreateNamedPipe(name.c_str(), u"no such text", true),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(l_.ff_GetLastError(), kErrorInvalidParameter);
  EXPECT_THAT(FakeDartHost::Get().line_texts(),
              ::testing::Contains(HasSubstr(
                  "ConvertStringSecurityDescriptorToSecurityDescriptorW "
                  "failed: 87")));
  // The same name works now, although true demands that no instance exists: the failed attempt
  // left none behind. The text is a protected DACL giving full access to SYSTEM and the owner.
  HANDLE pipe = l_.ff_CreateNamedPipe(
      name.c_str(), u"D:P(A;;GA;;;SY)(A;;GA;;;OW)", true);
  EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << l_.ff_GetLastError();
  l_.CloseHandle(pipe);
}

// A child running as an unprivileged user, asking to read and write.
std::string OpenAsNobody(const std::string& name) {
  const SubprocessResult child =
      RunSubprocess({KEST_WINDOWS_CHILD, "pipe-client-as-nobody", name}, {});
  // A child killed by a signal yields text that matches no expected output, so the failing check
  // prints the signal. Otherwise the text is the child's own, where "error 5" carries the Win32
  // code for access denied.
  return child.exited ? child.stdout_text
                      : absl::StrCat("killed by ", child.signal);
}

TEST_F(PipeExportsTest, DefaultDescriptorGivesOtherUsersOnlyRead) {
  // Only a privileged process can start a child under another user, so other runs skip the test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  const std::string name = PipeNameText("default-dacl");
  HANDLE pipe = l_.ff_CreateNamedPipe(Wide(name).c_str(), nullptr, true);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // The child asks for reading and writing together, so a default that grants other users only
  // reading refuses it.
  EXPECT_EQ(OpenAsNobody(name), "error 5\n");
  l_.CloseHandle(pipe);
}

// An explicit DACL decides who may connect: one naming only SYSTEM and the
// owner refuses an unprivileged child; one that also grants every user read
// and write lets it in.
TEST_F(PipeExportsTest, DaclDecidesWhetherAnUnprivilegedChildConnects) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  const std::string denying = PipeNameText("denying-dacl");
  HANDLE pipe = l_.ff_CreateNamedPipe(
      Wide(denying).c_str(), u"D:P(A;;GA;;;SY)(A;;GA;;;OW)", true);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << l_.ff_GetLastError();
  EXPECT_EQ(OpenAsNobody(denying), "error 5\n");
  l_.CloseHandle(pipe);

  const std::string granting = PipeNameText("granting-dacl");
  // The added entry grants generic read and write to WD, everyone in SDDL, which covers exactly
  // what the child asks for.
  pipe = l_.ff_CreateNamedPipe(
      Wide(granting).c_str(), u"D:P(A;;GA;;;SY)(A;;GA;;;OW)(A;;GRGW;;;WD)",
      true);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << l_.ff_GetLastError();
  EXPECT_EQ(OpenAsNobody(granting), "opened\n");
  l_.CloseHandle(pipe);
}

TEST_F(PipeExportsTest, BadHandlesAndNullPointersFailAsWindowsDoes) {
  const std::u16string name = Wide(PipeNameText("bad-input"));
  HANDLE pipe = l_.ff_CreateNamedPipe(name.c_str(), nullptr, true);
  HANDLE event = l_.ffi_createEventW(nullptr, TRUE, FALSE, nullptr);
  // A value that was once a real handle. It is made after the other two, and no handle is created
  // until the loop below is done, so the value is not handed out again while it is tested.
  HANDLE closed = l_.ffi_createEventW(nullptr, TRUE, FALSE, nullptr);
  l_.CloseHandle(closed);
  ULONG id = 0;
  OVERLAPPED overlapped = {};
  // Each call with a bad handle; the wrong kind is an event for the pipe
  // calls and a pipe for the wait.
  struct HandleCase {
    const char* export_name;
    HANDLE wrong_kind;
    // Returns true when the call failed, which hides whether an export reports failure as false,
    // kNoValue or kWaitFailed.
    std::function<bool(HANDLE)> fails;
  };
  const std::vector<HandleCase> handle_cases = {
      {"ff_GetNamedPipeClientProcessId", event,
       [&](HANDLE h) { return !l_.ff_GetNamedPipeClientProcessId(h, &id); }},
      {"ff_GetNamedPipeServerProcessId", event,
       [&](HANDLE h) { return !l_.ff_GetNamedPipeServerProcessId(h, &id); }},
      {"ffi_CancelIoEx", event,
       [&](HANDLE h) { return !l_.ffi_CancelIoEx(h, &overlapped); }},
      {"ffi_WaitForOverlappedCompletion", event,
       [&](HANDLE h) { return !l_.ffi_WaitForOverlappedCompletion(h, &overlapped); }},
      {"ffi_ConnectNamedPipe", event,
       [&](HANDLE h) { return !l_.ffi_ConnectNamedPipe(h, &overlapped); }},
      {"ffi_NamedPipeServerSessionId", event,
       [&](HANDLE h) { return l_.ffi_NamedPipeServerSessionId(h) == kNoValue; }},
      {"ffi_NamedPipeClientSessionId", event,
       [&](HANDLE h) { return l_.ffi_NamedPipeClientSessionId(h) == kNoValue; }},
      {"ff_WaitForSingleObject", pipe,
       [&](HANDLE h) { return l_.ff_WaitForSingleObject(h, 0) == kWaitFailed; }},
  };
  for (const HandleCase& c : handle_cases) {
    // Four bad handles for each of the eight exports: null, the invalid value, a closed one and
    // one of the wrong kind. The trace names the export and the handle value for a failing pair.
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                       closed, c.wrong_kind}) {
      SCOPED_TRACE(absl::StrCat(c.export_name, " ", reinterpret_cast<uintptr_t>(bad)));
      EXPECT_TRUE(c.fails(bad));
      EXPECT_EQ(l_.ff_GetLastError(), kErrorInvalidHandle);
    }
  }
  struct PointerCase {
    const char* export_name;
    std::function<bool()> fails;
    DWORD error;
  };
  // These cases use a good pipe handle or none at all, so the error can only come from the pointer
  // or the name. A null OVERLAPPED is valid for ffi_CancelIoEx: it means all pending operations of
  // the handle, and there are none.
  const std::vector<PointerCase> pointer_cases = {
      {"ff_GetNamedPipeClientProcessId",
       [&] { return !l_.ff_GetNamedPipeClientProcessId(pipe, nullptr); },
       kErrorInvalidParameter},
      {"ff_GetNamedPipeServerProcessId",
       [&] { return !l_.ff_GetNamedPipeServerProcessId(pipe, nullptr); },
       kErrorInvalidParameter},
      {"ffi_WaitForOverlappedCompletion",
       [&] { return !l_.ffi_WaitForOverlappedCompletion(pipe, nullptr); },
       kErrorInvalidParameter},
      {"ffi_CancelIoEx (nothing pending)",
       [&] { return !l_.ffi_CancelIoEx(pipe, nullptr); }, kErrorNotFound},
      {"ffi_CreateFileW",
       [&] {
         // A null path gives kErrorPathNotFound (3), unlike a well-formed pipe name without a
         // server, which gives kErrorFileNotFound (2).
         return l_.ffi_CreateFileW(nullptr, kReadWrite, 0, nullptr,
                                   kOpenExisting, 0, nullptr) ==
                INVALID_HANDLE_VALUE;
       },
       kErrorPathNotFound},
      {"ff_CreateNamedPipe",
       [&] {
         return l_.ff_CreateNamedPipe(nullptr, nullptr, false) ==
                INVALID_HANDLE_VALUE;
       },
       kErrorInvalidParameter},
      {"ff_CreateNamedPipe (not a pipe name)",
       [&] {
         // A name outside the pipe namespace has its own code, distinct from the 87 for a null
         // name.
         return l_.ff_CreateNamedPipe(u"C:\\file", nullptr, false) ==
                INVALID_HANDLE_VALUE;
       },
       123},
  };
  for (const PointerCase& c : pointer_cases) {
    SCOPED_TRACE(c.export_name);
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(l_.ff_GetLastError(), c.error);
  }
  // A null name is an unnamed event, not an error.
  HANDLE unnamed = l_.ffi_createEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_NE(unnamed, nullptr);
  // The event was created already signalled, so a zero timeout is enough; being auto-reset, it is
  // unset again by this wait.
  EXPECT_EQ(l_.ff_WaitForSingleObject(unnamed, 0), kWaitObject0);
  for (HANDLE handle : {unnamed, event, pipe}) l_.CloseHandle(handle);
}

}  // namespace
