// CreateFileA, GetFileSizeEx and GetFinalPathNameByHandleW over the file
// objects of CreateFileW.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/file_object.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

// Narrow names are converted to UTF-16 and passed to CreateFileW, which does the opening. The two
// queries look up the file object behind a handle and ask the kernel about its descriptor. They do
// not use the path stored at opening, so a later change of size or name shows in the answer. Each
// call takes an injected failure before it looks at its arguments.
HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes,
                   HANDLE template_file) {
  using namespace kest::win32;
  // The call below goes through CreateFileW's own check as well, so a failure injected for that
  // name also surfaces here.
  if (InjectedFailure("CreateFileA")) return INVALID_HANDLE_VALUE;
  if (file_name == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::optional<std::u16string> wide = Utf8ToWide(file_name);
  if (!wide) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // Nothing may touch the last error after this: on success it can carry ERROR_ALREADY_EXISTS for
  // the caller.
  return CreateFileW(wide->c_str(), desired_access, share_mode,
                     security_attributes, creation_disposition,
                     flags_and_attributes, template_file);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER file_size) {
  using namespace kest::win32;
  if (InjectedFailure("GetFileSizeEx")) return FALSE;
  std::shared_ptr<FileObject> object = Lookup<FileObject>(file);
  if (object == nullptr) return FALSE;
  if (file_size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat status;
  if (::fstat(object->fd(), &status) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // For a directory or device st_size is not a byte count of contents, so the call fails.
  if (!S_ISREG(status.st_mode)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  file_size->QuadPart = static_cast<LONGLONG>(status.st_size);
  // Success leaves the last error as it was, unlike GetFileInformationByHandle, which clears it.
  return TRUE;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR file_path, DWORD size,
                                DWORD flags) {
  using namespace kest::win32;
  if (InjectedFailure("GetFinalPathNameByHandleW")) return 0;
  std::shared_ptr<FileObject> object = Lookup<FileObject>(file);
  if (object == nullptr) return 0;
  // FILE_NAME_OPENED is accepted but changes nothing: 0xA is treated as VOLUME_NAME_NT, 0x8 as
  // VOLUME_NAME_DOS.
  const DWORD volume = flags & ~FILE_NAME_OPENED;
  if (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char target[PATH_MAX];
  // The kernel keeps a link for each open descriptor that names its file. readlink adds no NUL, so
  // the string below is built from the length.
  const ssize_t length =
      ::readlink(absl::StrCat("/proc/self/fd/", object->fd()).c_str(), target,
                 sizeof(target));
  if (length < 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  std::string path(target, static_cast<size_t>(length));
  // "/tmp/a" becomes "\Device\Root\tmp\a" in the NT form and "\\?\/tmp/a" in the DOS form, which
  // keeps its forward slashes.
  path = volume == VOLUME_NAME_NT
             ? "\\Device\\Root" + absl::StrReplaceAll(path, {{"/", "\\"}})
             : "\\\\?\\" + path;
  std::optional<std::u16string> wide = Utf8ToWide(path);
  if (!wide) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Sizes are in UTF-16 units. A path of 10 units with `size` 10 returns 11 and writes nothing;
  // with 11 it is written and 10 returned. A nonzero result below `size` therefore means the
  // buffer was filled.
  if (file_path == nullptr || wide->size() >= size) {
    return static_cast<DWORD>(wide->size() + 1);
  }
  std::copy(wide->begin(), wide->end(), file_path);
  file_path[wide->size()] = u'\0';
  return static_cast<DWORD>(wide->size());
}
