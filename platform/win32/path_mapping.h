// How a Win32 path given to a file stand-in becomes the POSIX path it opens.
//
//   1. The UTF-16 text must be valid (else ERROR_INVALID_NAME) and non-empty
//      (else ERROR_PATH_NOT_FOUND).
//   2. A leading "\\?\" is removed. "\\?\UNC\server\share\..." and
//      "\\server\share\..." name network shares, which this machine has
//      none of: ERROR_BAD_NETPATH. "\\.\" device paths: ERROR_FILE_NOT_FOUND.
//      "\\?\GLOBALROOT\Device\Root\..." (GLOBALROOT in any case) is the
//      device form of psapi.h and names the POSIX path "/..."; another
//      GLOBALROOT device: ERROR_PATH_NOT_FOUND.
//   3. A drive path ("C:", "C:\...", "C:foo"): ERROR_PATH_NOT_FOUND, since no
//      drive letters exist here. A root-relative path ("\foo", meaning the
//      root of the current drive) is refused the same way rather than being
//      written under "/".
//   4. Every "\" becomes "/". The result is used as a POSIX path: "/tmp/x"
//      is absolute, "a\b" is relative to the working folder.
//   5. Characters that Win32 names cannot hold (< > : " | ? * and controls
//      below 0x20) give ERROR_INVALID_NAME.
#ifndef KEST_PLATFORM_WIN32_PATH_MAPPING_H_
#define KEST_PLATFORM_WIN32_PATH_MAPPING_H_

#include <optional>
#include <string>

#include "platform/win32/types.h"

namespace kest::win32 {

// The POSIX path for `path`, or nullopt with the last error set as above.
std::optional<std::string> ToPosixPath(LPCWSTR path);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PATH_MAPPING_H_
