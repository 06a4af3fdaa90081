// SHCreateDirectoryExW over mkdir, one level at a time.
#include <errno.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/win32/errno_mapping.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/shlobj.h"
#include "platform/win32/winerror.h"

namespace {

// ERROR_SUCCESS when `level` is (now) a folder.
int MakeLevel(const std::string& level) {
  if (mkdir(level.c_str(), 0700) == 0) return ERROR_SUCCESS;
  // Saved at once, because the stat below may overwrite errno.
  int error = errno;
  struct stat info {};
  if (error == EEXIST) {
    // stat follows symbolic links, so a link to a folder counts as a folder, while a dangling link
    // is reported as a file in the way.
    if (stat(level.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      return ERROR_ALREADY_EXISTS;
    }
    return ERROR_FILE_EXISTS;
  }
  if (error == ENOTDIR) return ERROR_FILE_EXISTS;
  return static_cast<int>(kest::win32::Win32ErrorFromErrno(error));
}

}  // namespace

int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  std::optional<std::string> posix;
  if (path != nullptr) posix = kest::win32::ToPosixPath(path);
  if (!posix || posix->empty() || (*posix)[0] != '/') return ERROR_BAD_PATHNAME;
  while (posix->size() > 1 && posix->back() == '/') posix->pop_back();
  // Works from the top down, since mkdir needs an existing parent: /a/b/c tries /a, then /a/b, and
  // leaves /a/b/c to the final call. Levels made before a failure stay.
  for (size_t slash = posix->find('/', 1); slash != std::string::npos;
       slash = posix->find('/', slash + 1)) {
    int result = MakeLevel(posix->substr(0, slash));
    if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS) return result;
  }
  return MakeLevel(*posix);
}
