// A pipe server reading what an arbitrary local client sends: the greeting
// the listener parses, then messages of any size read through buffers of
// any size. Every message must come out whole and in order, in parts where
// the buffer is smaller.
//
// Input: byte 0 = greeting length (mod 9), the greeting, byte = read buffer
// size (1..256), then up to 64 messages as (length byte, bytes).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

constexpr char16_t kName[] = u"\\\\.\\pipe\\kest-fuzz-pipe-server";

struct Server {
  Server() {
    pipe = CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 1024,
                            1024, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) std::abort();
    address = *kest::win32::PipeSocketAddress(kName);
    connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Listen();
  }
  // Leaves a connect pending, so that the next client is taken.
  void Listen() {
    if (ConnectNamedPipe(pipe, &connect) || GetLastError() != ERROR_IO_PENDING) {
      std::abort();
    }
  }
  HANDLE pipe;
  std::string address;
  OVERLAPPED connect = {};
};

int ConnectClient(const std::string& address) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un name = {};
  name.sun_family = AF_UNIX;
  std::memcpy(name.sun_path, address.data(), address.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&name),
              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                     address.size())) != 0) {
    std::abort();
  }
  return fd;
}

// The listener's verdict, or false when it dropped the client.
bool Accepted(int fd) {
  pollfd entry = {fd, POLLIN, 0};
  if (poll(&entry, 1, 5000) <= 0) std::abort();
  uint32_t verdict = 1;
  return recv(fd, &verdict, sizeof(verdict), 0) == sizeof(verdict) &&
         verdict == 0;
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
  if (greeting_size > 0) {
    send(client, data + at, greeting_size, MSG_NOSIGNAL);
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
    std::abort();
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
    if (send(client, sent.back().data(), length, MSG_NOSIGNAL) < 0) std::abort();
  }
  close(client);

  std::vector<char> buffer(buffer_size);
  for (const std::string& expected : sent) {
    std::string message;
    DWORD count = 0;
    BOOL whole;
    do {
      whole = ReadFile(server->pipe, buffer.data(), buffer_size, &count, nullptr);
      if (!whole && GetLastError() != ERROR_MORE_DATA) std::abort();
      message.append(buffer.data(), count);
    } while (!whole);
    if (message != expected) std::abort();
  }
  DWORD count = 0;
  if (ReadFile(server->pipe, buffer.data(), buffer_size, &count, nullptr) ||
      GetLastError() != ERROR_BROKEN_PIPE) {
    std::abort();
  }
  DisconnectNamedPipe(server->pipe);
  server->Listen();
  return 0;
}
