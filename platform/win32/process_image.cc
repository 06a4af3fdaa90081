// Image names of processes from /proc/<pid>/exe (or the file a test mapped
// to the process), in the Win32 and device forms described in psapi.h.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/process_image_map.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/psapi.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// The executable's path, or nullopt with the last error set.
std::optional<std::string> ImagePath(HANDLE process) {
  // Lookup comes first even for mapped processes, so a test mapping never makes a bad handle work;
  // the mapped path is then returned without touching /proc.
  std::shared_ptr<ProcessObject> object = Lookup<ProcessObject>(process);
  if (object == nullptr) return std::nullopt;
  std::optional<std::string> mapped =
      MappedProcessImage(static_cast<DWORD>(object->pid()));
  if (mapped) return mapped;
  char path[PATH_MAX];
  const ssize_t length = ::readlink(
      absl::StrCat("/proc/", object->pid(), "/exe").c_str(), path,
      sizeof(path));
  if (length < 0) {
    // A process that has ended has no image any more.
    SetLastError(errno == ENOENT ? ERROR_INVALID_HANDLE
                                 : Win32ErrorFromErrno(errno));
    return std::nullopt;
  }
  // readlink writes no terminator, so only the returned length says where the path ends.
  return std::string(path, static_cast<size_t>(length));
}

// The path's own leading slash becomes the separator after the root: "/bin/cat" turns into
// "\Device\Root\bin\cat".
std::string DeviceForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "\\Device\\Root" + path;
}

}  // namespace
}  // namespace kest::win32

DWORD K32GetProcessImageFileNameA(HANDLE process, LPSTR image_file_name,
                                  DWORD size) {
  using namespace kest::win32;
  if (InjectedFailure("K32GetProcessImageFileNameA")) return 0;
  std::optional<std::string> path = ImagePath(process);
  if (!path) return 0;
  const std::string name = DeviceForm(*std::move(path));
  // The size must also cover the terminator: the 20 characters of "\Device\Root\bin\cat" need a
  // size of at least 21. Nothing is written to a buffer that is too small.
  if (image_file_name == nullptr || name.size() >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(name.begin(), name.end(), image_file_name);
  image_file_name[name.size()] = '\0';
  return static_cast<DWORD>(name.size());
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exe_name,
                                PDWORD size) {
  using namespace kest::win32;
  if (InjectedFailure("QueryFullProcessImageNameW")) return FALSE;
  // Clearing the native bit leaves the unknown flags, and one such bit is enough to refuse the
  // call before the process is looked up.
  if (size == nullptr || (flags & ~PROCESS_NAME_NATIVE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<std::string> path = ImagePath(process);
  if (!path) return FALSE;
  if ((flags & PROCESS_NAME_NATIVE) != 0) *path = DeviceForm(*std::move(path));
  std::u16string wide;  // bytes that are not UTF-8 become U+FFFD
  utf_internal::AppendUtf8AsUtf16(*path, /*strict=*/false, &wide);
  // The size counts UTF-16 units, not bytes, and again needs one more for the terminator. On
  // failure *size keeps the caller's value; on success it becomes the length without the
  // terminator.
  if (exe_name == nullptr || wide.size() >= *size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(wide.begin(), wide.end(), exe_name);
  exe_name[wide.size()] = u'\0';
  *size = static_cast<DWORD>(wide.size());
  return TRUE;
}
