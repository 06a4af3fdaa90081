// errno to Win32 error codes, matched by symbolic name.
#include "platform/win32/errno_mapping.h"

#include <cerrno>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {

// A single switch turns errno values into Win32 codes, and a thin wrapper stores the result as the
// calling thread's last error. Several errno values may share one code, so the errno cannot be
// recovered from it.
DWORD Win32ErrorFromErrno(int error_number) {
  switch (error_number) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    // Where both names have the same number, as on Linux, a second label would be a duplicate case
    // and fail to compile.
    case EOPNOTSUPP:
#endif
      return ERROR_NOT_SUPPORTED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOSYS:
      return ERROR_CALL_NOT_IMPLEMENTED;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    case EFAULT:
      return ERROR_NOACCESS;
    case EIO:
      return ERROR_IO_DEVICE;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    // Unlisted values still give a nonzero code, so a failure is not reported as ERROR_SUCCESS.
    default:
      return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int error_number) {
  // Pass errno as saved right after the failed call, since later library calls may overwrite it.
  SetLastError(Win32ErrorFromErrno(error_number));
}

}  // namespace kest::win32
