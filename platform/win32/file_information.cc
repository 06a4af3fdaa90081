// GetFileInformationByHandle over statx(2) of the handle's descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/file_object.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/winerror.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Moves a Unix time to the 1601 epoch and counts it in 100-nanosecond ticks. The Unix epoch itself
// becomes 11644473600 * 10000000 = 116444736000000000 ticks.
FILETIME ToFileTime(const struct statx_timestamp& time) {
  const std::int64_t seconds = time.tv_sec + kEpochDifferenceSeconds;
  // A time before 1601 would be negative and wrap to a huge unsigned value, so it becomes 0.
  const std::uint64_t ticks =
      seconds < 0 ? 0
                  : static_cast<std::uint64_t>(seconds) * kTicksPerSecond +
                        time.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Hidden files are the dot files (but not "." and "..").
bool IsHiddenName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "/a/.b/" yields ".b" and not an empty name.
  const std::string_view::size_type slash = path.find_last_of('/');
  const std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.size() > 1 && name[0] == '.' && name != "..";
}

DWORD Attributes(const kest::win32::FileObject& file,
                 const struct statx& info) {
  DWORD attributes = 0;
  // Only the owner's write bit counts, whoever is calling and whatever access the handle has.
  if ((info.stx_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (IsHiddenName(file.path())) attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (S_ISDIR(info.stx_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Reached only for a handle on the link itself. The mode describes the link, so stat follows the
  // path to learn whether it leads to a directory; a dangling link just keeps REPARSE_POINT.
  if (S_ISLNK(info.stx_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (::stat(file.path().c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
  }
  if (S_ISREG(info.stx_mode)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  // NORMAL stands alone, so this test must come after every other attribute has had its chance.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return attributes;
}

}  // namespace

BOOL GetFileInformationByHandle(HANDLE file,
                                LPBY_HANDLE_FILE_INFORMATION information) {
  if (kest::win32::InjectedFailure("GetFileInformationByHandle")) return FALSE;
  const std::shared_ptr<kest::win32::FileObject> object =
      kest::win32::Lookup<kest::win32::FileObject>(file);
  // The handle is checked before the pointer: a bad handle with a null `information` reports the
  // handle's error.
  if (object == nullptr) return FALSE;
  if (information == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // AT_EMPTY_PATH describes the descriptor itself: for a link opened with
  // O_PATH | O_NOFOLLOW, the link.
  struct statx info;
  if (::statx(object->fd(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW,
              STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    kest::win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // Directories and devices can report a nonzero stx_size, which is dropped here.
  const std::uint64_t size = S_ISREG(info.stx_mode) ? info.stx_size : 0;
  information->dwFileAttributes = Attributes(*object, info);
  // Not every file system records a birth time; stx_mask tells whether stx_btime was filled in.
  information->ftCreationTime = ToFileTime(
      (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime);
  information->ftLastAccessTime = ToFileTime(info.stx_atime);
  information->ftLastWriteTime = ToFileTime(info.stx_mtime);
  // The low half of st_dev, which statx reports as its two numbers.
  information->dwVolumeSerialNumber =
      static_cast<DWORD>(makedev(info.stx_dev_major, info.stx_dev_minor));
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = info.stx_nlink;
  // The two halves together are the inode number: 0x100000005 gives high 1 and low 5.
  information->nFileIndexHigh = static_cast<DWORD>(info.stx_ino >> 32);
  information->nFileIndexLow = static_cast<DWORD>(info.stx_ino);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
