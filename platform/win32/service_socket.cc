// Path-bound message sockets for the service control manager.
#include "platform/win32/service_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/time/clock.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Wraps Unix-domain sockets in an owning object and bounds its waits by absolute deadlines. Listen
// and Connect build their address here, which refuses a path that would leave no room for the
// terminating zero in sun_path. Accept and Receive first go through WaitReadable, which turns the
// deadline into a poll timeout, and only then touch the descriptor. Connect and Send take no
// deadline and may block. Calls interrupted by a signal are repeated.
bool AddressOf(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

int MillisecondsUntil(absl::Time deadline) {
  if (deadline == absl::InfiniteFuture()) return -1;
  // Rounds up, so that 0.4 ms left becomes 1 and not 0; a caller would otherwise wake before its
  // deadline.
  const int64_t ms = absl::ToInt64Milliseconds(
      absl::Ceil(deadline - absl::Now(), absl::Milliseconds(1)));
  if (ms <= 0) return 0;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

bool WaitReadable(int fd, absl::Time deadline) {
  pollfd ready = {fd, POLLIN, 0};
  for (;;) {
    // The timeout is worked out anew on each pass, so repeated signals do not stretch the wait.
    const int count = ::poll(&ready, 1, MillisecondsUntil(deadline));
    if (count < 0 && errno == EINTR) continue;
    // A hang-up or error also counts as ready; the accept or recv that follows then reports it.
    return count > 0;
  }
}

ServiceSocket& ServiceSocket::operator=(ServiceSocket&& other) noexcept {
  // Without this check, a move onto itself would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

ServiceSocket::~ServiceSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller owns the descriptor afterwards and has to close it; this object becomes invalid, so
// its destructor leaves it alone.
int ServiceSocket::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Removes whatever file is at `path` before bind, which fails on an existing one. That includes
// the file of a listener still running, which new clients could then no longer reach. Closing the
// socket does not remove the file.
ServiceSocket ServiceSocket::Listen(const std::string& path, DWORD* error) {
  sockaddr_un address;
  if (!AddressOf(path, &address)) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return ServiceSocket();
  }
  ServiceSocket socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  ::unlink(path.c_str());
  if (!socket.valid() ||
      ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address),
             sizeof(address)) != 0 ||
      ::listen(socket.fd(), 16) != 0) {
    *error = Win32ErrorFromErrno(errno);
    return ServiceSocket();
  }
  *error = NO_ERROR;
  return socket;
}

ServiceSocket ServiceSocket::Connect(const std::string& path) {
  sockaddr_un address;
  if (!AddressOf(path, &address)) return ServiceSocket();
  ServiceSocket socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return socket;
  while (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address),
                   sizeof(address)) != 0) {
    if (errno != EINTR) return ServiceSocket();
  }
  return socket;
}

ServiceSocket ServiceSocket::Accept(absl::Time deadline) const {
  for (;;) {
    if (!WaitReadable(fd_, deadline)) return ServiceSocket();
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) return ServiceSocket(connection);
    // A client that gave up before being accepted does not end the wait; the loop goes on to the
    // next one under the same deadline.
    if (errno != EINTR && errno != ECONNABORTED) return ServiceSocket();
  }
}

// The kernel recorded these credentials when the connection was set up, so they do not follow a
// descriptor later passed to another process. The outputs stay untouched on failure.
bool ServiceSocket::Peer(pid_t* pid, uid_t* uid) const {
  ucred credentials = {};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return false;
  }
  *pid = credentials.pid;
  *uid = credentials.uid;
  return true;
}

bool ServiceSocket::Send(std::string_view message) const {
  for (;;) {
    // MSG_NOSIGNAL makes a vanished peer an ordinary failure instead of a SIGPIPE that could end
    // the process.
    const ssize_t sent =
        ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<size_t>(sent) == message.size();
    if (errno != EINTR) return false;
  }
}

std::optional<std::string> ServiceSocket::Receive(size_t max_size,
                                                  absl::Time deadline) const {
  if (!WaitReadable(fd_, deadline)) return std::nullopt;
  std::string message(max_size + 1, '\0');
  for (;;) {
    // MSG_TRUNC gives the whole message's length, so a longer one shows.
    const ssize_t got = ::recv(fd_, message.data(), message.size(), MSG_TRUNC);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, and an empty message looks the same. With a max_size of 64, a
    // message of 100 bytes gives 100 here and is dropped whole.
    if (got <= 0 || static_cast<size_t>(got) > max_size) return std::nullopt;
    message.resize(static_cast<size_t>(got));
    return message;
  }
}

}  // namespace kest::win32
