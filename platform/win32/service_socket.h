// Unix-domain SOCK_SEQPACKET sockets at a path, as the service control
// manager and a dispatcher use them: one message each way, with deadlines.
#ifndef KEST_PLATFORM_WIN32_SERVICE_SOCKET_H_
#define KEST_PLATFORM_WIN32_SERVICE_SOCKET_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "platform/win32/types.h"

namespace kest::win32 {

// Owns a socket descriptor.
class ServiceSocket {
 public:
  ServiceSocket() = default;
  explicit ServiceSocket(int fd) : fd_(fd) {}
  ServiceSocket(ServiceSocket&& other) noexcept : fd_(other.release()) {}
  ServiceSocket& operator=(ServiceSocket&& other) noexcept;
  ~ServiceSocket();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

  // A socket listening at `path` (a stale file there is replaced), or an
  // invalid one with the Win32 error in `*error` (ERROR_FILENAME_EXCED_RANGE
  // for a path too long for a socket address).
  static ServiceSocket Listen(const std::string& path, DWORD* error);
  // A socket connected to `path`, or an invalid one.
  static ServiceSocket Connect(const std::string& path);

  // The next connection, or an invalid socket at the deadline.
  ServiceSocket Accept(absl::Time deadline) const;
  // The connected peer's process id and user.
  bool Peer(pid_t* pid, uid_t* uid) const;

  bool Send(std::string_view message) const;
  // The next whole message (nullopt at the deadline, at the end of the
  // stream, or for one longer than `max_size`).
  std::optional<std::string> Receive(size_t max_size, absl::Time deadline) const;

 private:
  int fd_ = -1;
};

// Milliseconds left until `deadline` for poll(): 0 once it has passed, -1
// for the infinite future.
int MillisecondsUntil(absl::Time deadline);

// Waits until `fd` is readable or the deadline passes; true when readable.
bool WaitReadable(int fd, absl::Time deadline);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SERVICE_SOCKET_H_
