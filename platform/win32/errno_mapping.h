// How the stand-ins turn a failed POSIX call's errno into a Win32 error code.
// Values are matched by their symbolic names, never by any runtime's numbers.
#ifndef KEST_PLATFORM_WIN32_ERRNO_MAPPING_H_
#define KEST_PLATFORM_WIN32_ERRNO_MAPPING_H_

#include "platform/win32/types.h"

namespace kest::win32 {

// The Win32 code for `error_number`: ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4,
// EACCES/EPERM/EISDIR 5, EBADF 6, ENOMEM 8, EXDEV 17, EROFS 19,
// EBUSY/ETXTBSY 32, ENOTSUP/EOPNOTSUPP 50, EEXIST 80, EINVAL 87, EPIPE 109,
// ENOSPC/EDQUOT 112, ENOSYS 120, ENOTEMPTY 145, ENAMETOOLONG 206, EFBIG 223,
// ECANCELED 995, EFAULT 998, EIO 1117, ETIMEDOUT 1460, ELOOP 1921; 0 gives 0
// and anything else ERROR_GEN_FAILURE (31).
DWORD Win32ErrorFromErrno(int error_number);

// SetLastError(Win32ErrorFromErrno(error_number)).
void SetLastErrorFromErrno(int error_number);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_ERRNO_MAPPING_H_
