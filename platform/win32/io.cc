// The C runtime descriptor calls. A descriptor made from a handle is a
// duplicate of the file object's descriptor, and the handle is closed, so
// the descriptor alone keeps the file open.
#include "platform/win32/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/win32/failure_point.h"
#include "platform/win32/file_object.h"

namespace {

constexpr int kKnownFlags = _O_RDONLY | _O_WRONLY | _O_RDWR | _O_APPEND |
                            _O_NOINHERIT | _O_TEXT | _O_BINARY;

int FailErrno(int error_number) {
  errno = error_number;
  return -1;
}

}  // namespace

int _open_osfhandle(std::intptr_t os_handle, int flags) {
  if (kest::win32::InjectedErrno("_open_osfhandle")) return -1;
  if ((flags & ~kKnownFlags) != 0 || (flags & (_O_WRONLY | _O_RDWR)) ==
                                         (_O_WRONLY | _O_RDWR)) {
    return FailErrno(EINVAL);
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  const std::shared_ptr<kest::win32::FileObject> file =
      kest::win32::Lookup<kest::win32::FileObject>(handle);
  if (file == nullptr || file->is_link()) return FailErrno(EBADF);
  const int fd = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  if ((flags & _O_APPEND) != 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status | O_APPEND) != 0) {
      const int error_number = errno;
      ::close(fd);
      return FailErrno(error_number);
    }
  }
  kest::win32::Close(handle);
  return fd;
}

FILE* _fdopen(int fd, const char* mode) {
  if (kest::win32::InjectedErrno("_fdopen")) return nullptr;
  if (mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return ::fdopen(fd, mode);
}

int _close(int fd) {
  if (kest::win32::InjectedErrno("_close")) return -1;
  return ::close(fd);
}
