// Tests of named pipes within one process: message reads, instance rules,
// overlapped connects and reads, cancellation and disconnection.
#include "platform/win32/namedpipeapi.h"

#include <unistd.h>

#include <string>
#include <thread>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/ioapiset.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"

namespace {

// Drives both ends of a pipe from one process through the Win32 calls, checking results together
// with GetLastError. The helpers build a per-process name, create an overlapped message-mode
// server instance, open a client and write a message. Each test uses its own name, so instances of
// another test cannot change its counts. The order of steps matters within a test: a client can
// attach as soon as an instance exists, without ConnectNamedPipe, and threads are used where one
// end would block waiting for the other.
constexpr DWORD kMessageMode =
    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS;

// The tag separates the tests and the process id separates concurrent runs: tag peer in process 42
// gives \\.\pipe\kest-test-peer-42.
std::u16string PipeName(const char* tag) {
  return *kest::win32::Utf8ToWide(
      absl::StrCat("\\\\.\\pipe\\kest-test-", tag, "-", getpid()));
}

// FILE_FLAG_OVERLAPPED is added for all callers, yet a call with a null OVERLAPPED still blocks;
// the late-client step in InstanceRules relies on that.
HANDLE Server(const std::u16string& name, DWORD open_mode = PIPE_ACCESS_DUPLEX,
              DWORD max_instances = PIPE_UNLIMITED_INSTANCES) {
  return CreateNamedPipeW(name.c_str(), open_mode | FILE_FLAG_OVERLAPPED,
                          kMessageMode, max_instances, 1024, 1024, 0, nullptr);
}

HANDLE Client(const std::u16string& name) {
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

bool Write(HANDLE pipe, const std::string& message) {
  DWORD written = 0;
  return WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()),
                   &written, nullptr) &&
         written == message.size();
}

TEST(NamedPipeTest, MessagesKeepTheirBoundsAndLongOnesComeInParts) {
  const std::u16string name = PipeName("messages");
  HANDLE server = Server(name);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE client = Client(name);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  // The client came first.
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  // FALSE is no failure here: the error says that the connection already exists, and the transfers
  // below use it without another connect.
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

  ASSERT_TRUE(Write(client, "first"));
  ASSERT_TRUE(Write(client, "a longer second message"));
  char buffer[64];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "first");
  // The message has 23 characters, so reads of 8, 8 and 64 return 8, 8 and 7. A part that leaves a
  // rest gives FALSE with ERROR_MORE_DATA, though read and buffer are valid; the last part gives
  // TRUE.
  ASSERT_FALSE(ReadFile(server, buffer, 8, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(std::string(buffer, read), "a longer");
  ASSERT_FALSE(ReadFile(server, buffer, 8, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(std::string(buffer, read), " second ");
  ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "message");

  ASSERT_TRUE(Write(server, "reply"));
  ASSERT_TRUE(ReadFile(client, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "reply");

  // Nothing is left unread at this point, so the server's next read reports the broken connection
  // and not data.
  CloseHandle(client);
  EXPECT_FALSE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(Write(server, "nobody"));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(server);
}

TEST(NamedPipeTest, InstanceRules) {
  const std::u16string name = PipeName("instances");
  DWORD read = 0;
  char byte;
  // With no instance at all the name is unknown, which differs from the ERROR_PIPE_BUSY given
  // below when instances exist but none is free.
  EXPECT_EQ(Client(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // The limit of 2 given by the first instance governs the name: later calls pass the default
  // PIPE_UNLIMITED_INSTANCES, and the third instance is still refused.
  HANDLE first = Server(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, 2);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Server(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE second = Server(name);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Server(name), INVALID_HANDLE_VALUE);  // the limit is 2
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

  HANDLE client_a = Client(name);
  HANDLE client_b = Client(name);
  ASSERT_NE(client_a, INVALID_HANDLE_VALUE);
  ASSERT_NE(client_b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Client(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

  // A disconnected instance takes no client until it connects again. Free
  // instances are offered in the order they were made: client_a has `first`.
  ASSERT_TRUE(DisconnectNamedPipe(first));
  EXPECT_FALSE(ReadFile(client_a, &byte, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  // `second` is still held by client_b and `first` is not listening, so no instance is free.
  EXPECT_EQ(Client(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  HANDLE client_c = INVALID_HANDLE_VALUE;
  // Runs in a thread because ConnectNamedPipe below blocks with a null OVERLAPPED. An error other
  // than ERROR_PIPE_BUSY ends the loop, leaving client_c invalid for the assertion after the join.
  std::thread late_client([&] {
    // Retried until the instance listens again: the server is about to
    // call ConnectNamedPipe.
    do {
      client_c = Client(name);
    } while (client_c == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY);
  });
  // TRUE and not ERROR_PIPE_CONNECTED, since no client can attach before this call starts
  // listening.
  EXPECT_TRUE(ConnectNamedPipe(first, nullptr));
  late_client.join();
  ASSERT_NE(client_c, INVALID_HANDLE_VALUE);

  // The name goes with its last instance.
  for (HANDLE handle : {client_a, client_b, client_c, first, second}) {
    CloseHandle(handle);
  }
  // The first-instance flag makes this a test of cleanup: it would fail with ERROR_ACCESS_DENIED
  // if an instance of the name were left.
  HANDLE again = Server(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE);
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(again);
}

TEST(NamedPipeTest, NamesCompareWithoutCaseAndLongOnesWork) {
  const std::u16string name = PipeName("Case");
  HANDLE server = Server(name);
  std::u16string lower = name;
  for (char16_t& c : lower) c = c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c;
  HANDLE client = Client(lower);
  EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  // Longer than a socket address holds.
  const std::u16string long_name = name + std::u16string(200, u'x');
  HANDLE long_server = Server(long_name);
  ASSERT_NE(long_server, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE long_client = Client(long_name);
  EXPECT_NE(long_client, INVALID_HANDLE_VALUE) << GetLastError();
  // One x shorter must be another pipe: a long name cut to a fixed length would make the two equal
  // and let this client in.
  EXPECT_EQ(Client(name + std::u16string(199, u'x')), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  for (HANDLE handle : {client, server, long_client, long_server}) {
    CloseHandle(handle);
  }
}

TEST(NamedPipeTest, OverlappedConnectCompletesThroughItsEvent) {
  const std::u16string name = PipeName("connect");
  HANDLE server = Server(name);
  OVERLAPPED overlapped = {};
  // Manual-reset and created signalled, so the WAIT_TIMEOUT below shows that starting the connect
  // reset it.
  overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_FALSE(ConnectNamedPipe(server, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_TIMEOUT);
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  HANDLE client = Client(name);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(server, &overlapped, &bytes, TRUE));
  EXPECT_EQ(bytes, 0u);
  CloseHandle(client);
  CloseHandle(server);
  CloseHandle(overlapped.hEvent);
}

TEST(NamedPipeTest, OverlappedReadsPendCompleteAndCancel) {
  const std::u16string name = PipeName("reads");
  HANDLE server = Server(name);
  HANDLE client = Client(name);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buffer[4];
  DWORD bytes = 0;

  // Pending until a message arrives; the wait for the event completes it.
  ASSERT_FALSE(ReadFile(server, buffer, sizeof(buffer), nullptr, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  // Six bytes meet a buffer of 4: the read ends with abcd and ERROR_MORE_DATA, and the next read
  // takes ef.
  std::thread writer([&] { Write(client, "abcdef"); });
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
  writer.join();
  EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(std::string(buffer, bytes), "abcd");
  // The rest is there already: the read completes at once.
  EXPECT_TRUE(ReadFile(server, buffer, sizeof(buffer), &bytes, &overlapped));
  EXPECT_EQ(std::string(buffer, bytes), "ef");

  // Cancelled while pending; then nothing is left to cancel.
  ASSERT_FALSE(ReadFile(server, buffer, sizeof(buffer), nullptr, &overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIoEx(server, &overlapped));
  // Cancelling completes the read with an error rather than dropping it, so this wait returns and
  // the event is signalled.
  EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(CancelIoEx(server, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  // A waiting GetOverlappedResult completes when the message comes.
  ASSERT_FALSE(ReadFile(server, buffer, sizeof(buffer), nullptr, &overlapped));
  std::thread late_writer([&] { Write(client, "xyz"); });
  // Waits inside the call this time, not on the event; whether the message arrives before or after
  // the wait begins, the result is the same.
  EXPECT_TRUE(GetOverlappedResult(server, &overlapped, &bytes, TRUE));
  late_writer.join();
  EXPECT_EQ(std::string(buffer, bytes), "xyz");

  // A pending read ends with the connection.
  ASSERT_FALSE(ReadFile(server, buffer, sizeof(buffer), nullptr, &overlapped));
  ASSERT_TRUE(DisconnectNamedPipe(server));
  // The read's own result carries the loss of the connection, so a waiter is released and not left
  // hanging.
  EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(client);
  CloseHandle(server);
  CloseHandle(overlapped.hEvent);
}

TEST(NamedPipeTest, PeerProcessAndSession) {
  const std::u16string name = PipeName("peer");
  HANDLE server = Server(name);
  ULONG id = 0;
  EXPECT_FALSE(GetNamedPipeClientProcessId(server, &id));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  HANDLE client = Client(name);
  DWORD own_session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(getpid()), &own_session));
  // Both ends can be asked about either side; with one process on both, the ids must equal its
  // own.
  for (HANDLE end : {server, client}) {
    ASSERT_TRUE(GetNamedPipeClientProcessId(end, &id));
    EXPECT_EQ(id, static_cast<ULONG>(getpid()));
    ASSERT_TRUE(GetNamedPipeServerProcessId(end, &id));
    EXPECT_EQ(id, static_cast<ULONG>(getpid()));
    ASSERT_TRUE(GetNamedPipeClientSessionId(end, &id));
    EXPECT_EQ(id, own_session);
    ASSERT_TRUE(GetNamedPipeServerSessionId(end, &id));
    EXPECT_EQ(id, own_session);
    EXPECT_FALSE(GetNamedPipeClientProcessId(end, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  DWORD session = 0;
  // Far above the process ids Linux hands out, so no such process exists.
  EXPECT_FALSE(ProcessIdToSessionId(0x7FFFFFF0, &session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(client);
  CloseHandle(server);
}

TEST(NamedPipeTest, BadArguments) {
  const std::u16string name = PipeName("bad");
  // Each row departs from a valid call in one argument and names the error for it. The count 256
  // is one above PIPE_UNLIMITED_INSTANCES, and PIPE_TYPE_BYTE is a known mode that is refused as
  // unsupported, not invalid.
  struct Case {
    const char16_t* name;
    DWORD open_mode;
    DWORD pipe_mode;
    DWORD instances;
    DWORD error;
  } const cases[] = {
      {nullptr, PIPE_ACCESS_DUPLEX, kMessageMode, 1, ERROR_INVALID_PARAMETER},
      {u"\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, kMessageMode, 1, ERROR_INVALID_NAME},
      {u"C:\\not\\a\\pipe", PIPE_ACCESS_DUPLEX, kMessageMode, 1, ERROR_INVALID_NAME},
      {name.c_str(), 0, kMessageMode, 1, ERROR_INVALID_PARAMETER},
      {name.c_str(), PIPE_ACCESS_DUPLEX, kMessageMode, 0, ERROR_INVALID_PARAMETER},
      {name.c_str(), PIPE_ACCESS_DUPLEX, kMessageMode, 256, ERROR_INVALID_PARAMETER},
      {name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateNamedPipeW(c.name, c.open_mode, c.pipe_mode, c.instances, 0,
                               0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char byte = 0;
  DWORD count = 0;
  OVERLAPPED overlapped = {};
  // `event` is an open handle of another kind, so the lookup must check the type and not just
  // whether the handle exists.
  for (HANDLE wrong : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, event}) {
    EXPECT_FALSE(ConnectNamedPipe(wrong, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DisconnectNamedPipe(wrong));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetNamedPipeServerSessionId(wrong, &count));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(CancelIoEx(event, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetOverlappedResult(event, &overlapped, &count, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE server = Server(name);
  HANDLE client = Client(name);
  EXPECT_FALSE(ReadFile(server, nullptr, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WriteFile(server, &byte, 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  overlapped.hEvent = server;  // not an event
  // An OVERLAPPED whose hEvent cannot be signalled is refused up front, instead of starting a read
  // whose end could not be reported through it.
  EXPECT_FALSE(ReadFile(server, &byte, 1, nullptr, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Listening belongs to the server's instance; on a client end the handle is valid but the
  // operation is not.
  EXPECT_FALSE(ConnectNamedPipe(client, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(client);
  CloseHandle(server);
  CloseHandle(event);
}

}  // namespace
