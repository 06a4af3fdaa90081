// Pipe paths and the client's open: connect, send the access asked for,
// wait for the listener's verdict.
#include "platform/win32/pipe_name.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/name_digest.h"
#include "platform/win32/pipe_end.h"
#include "platform/win32/pipe_listener.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"

namespace kest::win32 {
namespace {

// Maps a pipe path to an abstract Unix socket address and opens a client end on it. OpenPipeClient
// drives the steps: PipeSocketAddress checks and folds the path, ConnectSocket reaches the
// listener, and the access request must go out before the verdict is awaited, since the listener
// reads the one before it sends the other. A failed step gives INVALID_HANDLE_VALUE with the last
// error set, and the socket is closed here up to the point where a PipeConnection receives it.
constexpr std::u16string_view kPrefix = u"\\\\.\\pipe\\";
constexpr std::string_view kAddressPrefix = "kest-pipe:";

// Folds A to Z and leaves other characters alone, so names that differ in the case of a non-ASCII
// letter stay different pipes.
char16_t LowerAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Connects to `address`; the socket or -1 with the last error set.
int ConnectSocket(const std::string& address) {
  // Non-blocking, so that connect fails with EAGAIN on a full backlog instead of waiting for room.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  sockaddr_un name = {};
  name.sun_family = AF_UNIX;
  std::memcpy(name.sun_path, address.data(), address.size());
  // Counts just the bytes in use: an abstract name is compared over its whole given length, so
  // trailing zeros would make it a different name from the one the listener bound.
  const socklen_t name_size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  int result;
  while ((result = connect(fd, reinterpret_cast<sockaddr*>(&name), name_size)) != 0 &&
         errno == EINTR) {
  }
  if (result != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(fd);
    // A full backlog: every instance is taken for now.
    if (error == EAGAIN) {
      SetLastError(ERROR_PIPE_BUSY);
    } else if (error == ECONNREFUSED || error == ENOENT) {
      SetLastError(ERROR_FILE_NOT_FOUND);
    } else {
      SetLastErrorFromErrno(error);
    }
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool IsPipePath(LPCWSTR path) {
  if (path == nullptr) return false;
  std::u16string_view view(path);
  if (view.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (LowerAscii(view[i]) != kPrefix[i]) return false;
  }
  return true;
}

std::optional<std::string> PipeSocketAddress(LPCWSTR path) {
  if (!IsPipePath(path)) return std::nullopt;
  std::u16string name(std::u16string_view(path).substr(kPrefix.size()));
  if (name.empty()) return std::nullopt;
  for (char16_t& c : name) c = LowerAscii(c);
  std::optional<std::string> utf8 = WideToUtf8(name);
  if (!utf8.has_value()) return std::nullopt;
  std::string address(1, '\0');
  address.append(kAddressPrefix);
  // The leading NUL and the prefix take 11 of the 108 bytes that Linux gives sun_path, so a name
  // of up to 97 UTF-8 bytes is used as it is.
  if (address.size() + utf8->size() <= sizeof(sockaddr_un::sun_path)) {
    return address + *utf8;
  }
  // A long name is known by its digest, which always fits.
  return address + "#" + NameDigest(*utf8);
}

HANDLE OpenPipeClient(LPCWSTR path, DWORD desired_access) {
  std::optional<std::string> address = PipeSocketAddress(path);
  if (!address.has_value()) return Fail(ERROR_INVALID_NAME);
  const int fd = ConnectSocket(*address);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const DWORD verdict = SendAccessRequest(fd, desired_access)
                            ? ReceiveVerdict(fd)
                            : ERROR_PIPE_BUSY;
  ucred credentials = {};
  socklen_t credentials_size = sizeof(credentials);
  if (verdict != ERROR_SUCCESS ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials,
                 &credentials_size) != 0) {
    close(fd);
    // With a zero verdict it was getsockopt that failed, so there is no refusal code to pass on
    // and busy is reported.
    return Fail(verdict != ERROR_SUCCESS ? verdict : ERROR_PIPE_BUSY);
  }
  const bool can_read =
      (desired_access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  const bool can_write =
      (desired_access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
  HANDLE handle = Insert(std::make_shared<PipeEnd>(
      std::make_shared<PipeConnection>(
          fd, PeerCredentials{credentials.pid, credentials.uid,
                              credentials.gid}),
      can_read, can_write));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace kest::win32
