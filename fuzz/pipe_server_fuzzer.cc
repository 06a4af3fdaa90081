// A pipe server reading what an arbitrary local client sends: the greeting
// the listener parses, then messages of any size read through buffers of
// any size. Every message must come out whole and in order, in parts where
// the buffer is smaller.
//
// Input: byte 0 = greeting length (mod 9), the greeting, byte = read buffer
// size (1..256), then up to 64 messages as (length byte, bytes).
//
// libFuzzer's timer signal interrupts the client's blocking calls (EINTR):
// they are retried. The client waits for the listener's answer without a
// time limit of its own, since the listener always answers or drops it
// within its greeting time-out; a listener that never does is a hang that
// libFuzzer reports.
#include <sanitizer/common_interface_defs.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/ioapiset.h"
#include "platform/win32/namedpipeapi.h"
#include "platform/win32/pipe_name.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/winerror.h"

namespace {

// The process id in the name lets several fuzzing processes (-jobs, -fork)
// run at once.
std::u16string PipeName() {
  std::u16string name = u"\\\\.\\pipe\\kest-fuzz-pipe-server-";
  for (const char digit : std::to_string(getpid())) name += digit;
  return name;
}

// Says what went wrong in the fuzzer's log (the target's own stderr is
// dropped there), with the error of the call when it has one, and aborts.
[[noreturn]] void Fail(const char* what, int error_number = 0,
                       DWORD win32_error = 0) {
  std::string text = std::string("pipe_server_fuzzer: ") + what;
  if (error_number != 0) text += std::string(": ") + std::strerror(error_number);
  if (win32_error != 0) text += ": Win32 error " + std::to_string(win32_error);
  __sanitizer_report_error_summary(text.c_str());
  std::abort();
}

struct Server {
  Server() {
    const std::u16string name = PipeName();
    pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024,
                            1024, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      Fail("CreateNamedPipeW failed", 0, GetLastError());
    }
    address = *kest::win32::PipeSocketAddress(name.c_str());
    connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Listen();
  }
  // Leaves a connect pending, so that the next client is taken.
  void Listen() {
    if (ConnectNamedPipe(pipe, &connect)) {
      Fail("ConnectNamedPipe completed with no client");
    }
    if (GetLastError() != ERROR_IO_PENDING) {
      Fail("ConnectNamedPipe did not leave a connect pending", 0,
           GetLastError());
    }
  }
  HANDLE pipe;
  std::string address;
  OVERLAPPED connect = {};
};

int ConnectClient(const std::string& address) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("client socket", errno);
  sockaddr_un name = {};
  name.sun_family = AF_UNIX;
  std::memcpy(name.sun_path, address.data(), address.size());
  const socklen_t name_size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  while (connect(fd, reinterpret_cast<sockaddr*>(&name), name_size) != 0) {
    if (errno != EINTR) Fail("client connect", errno);
  }
  return fd;
}

// One blocking send of a whole packet; the errno, 0 when it was sent.
int SendPacket(int fd, const void* data, size_t size) {
  while (send(fd, data, size, MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The listener's verdict, or false when it dropped the client.
bool Accepted(int fd) {
  uint32_t verdict = 1;
  ssize_t got;
  while ((got = recv(fd, &verdict, sizeof(verdict), 0)) < 0 && errno == EINTR) {
  }
  return got == sizeof(verdict) && verdict == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* const server = new Server;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const size_t greeting_size = std::min<size_t>(next() % 9, size - std::min(at, size));
  const int client = ConnectClient(server->address);
  // No greeting: the client ends at once instead of keeping the listener
  // waiting for one.
  // A greeting may fail to go when the listener has dropped the client
  // already; the verdict then reads as the end.
  if (greeting_size > 0) {
    SendPacket(client, data + at, greeting_size);
  } else {
    shutdown(client, SHUT_WR);
  }
  at += greeting_size;
  if (!Accepted(client)) {
    close(client);
    return 0;
  }
  DWORD ignored = 0;
  if (!GetOverlappedResult(server->pipe, &server->connect, &ignored, TRUE)) {
    Fail("the accepted client's connect failed", 0, GetLastError());
  }
  const DWORD buffer_size = 1 + next() % 256;
  // The client sends everything before the server reads: few enough
  // messages that the socket's queue takes them all.
  constexpr size_t kMaxMessages = 64;
  std::vector<std::string> sent;
  while (at < size && sent.size() < kMaxMessages) {
    const size_t length = std::min<size_t>(1 + next(), size - std::min(at, size));
    if (length == 0) break;
    sent.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
    if (const int error = SendPacket(client, sent.back().data(), length)) {
      Fail("client send", error);
    }
  }
  close(client);

  std::vector<char> buffer(buffer_size);
  for (const std::string& expected : sent) {
    std::string message;
    DWORD count = 0;
    BOOL whole;
    do {
      whole = ReadFile(server->pipe, buffer.data(), buffer_size, &count, nullptr);
      if (!whole && GetLastError() != ERROR_MORE_DATA) {
        Fail("ReadFile of a message failed", 0, GetLastError());
      }
      message.append(buffer.data(), count);
    } while (!whole);
    if (message != expected) Fail("a message came out changed");
  }
  DWORD count = 0;
  if (ReadFile(server->pipe, buffer.data(), buffer_size, &count, nullptr)) {
    Fail("ReadFile after the last message read more");
  }
  if (GetLastError() != ERROR_BROKEN_PIPE) {
    Fail("ReadFile after the client left: not ERROR_BROKEN_PIPE", 0,
         GetLastError());
  }
  if (!DisconnectNamedPipe(server->pipe)) {
    Fail("DisconnectNamedPipe failed", 0, GetLastError());
  }
  server->Listen();
  return 0;
}
