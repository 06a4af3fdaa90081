// _wfreopen over freopen.
#include "platform/win32/wide_stdio.h"

#include <errno.h>

#include <optional>
#include <string>

#include "platform/win32/path_mapping.h"
#include "platform/win32/utf_conversion.h"

// Converts the path and the mode to narrow strings and hands them to freopen, whose result is
// returned as is.
FILE* _wfreopen(const WCHAR* path, const WCHAR* mode, FILE* stream) {
  if (path == nullptr || mode == nullptr || stream == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::optional<std::string> posix = kest::win32::ToPosixPath(path);
  std::optional<std::string> narrow_mode = kest::win32::WideToUtf8(mode);
  // Tested before freopen runs, so a failed conversion leaves the stream untouched.
  if (!posix || !narrow_mode) {
    errno = EINVAL;
    return nullptr;
  }
  return std::freopen(posix->c_str(), narrow_mode->c_str(), stream);
}
