// The file functions over CreateFileW, GetFileInformationByHandle,
// DeviceIoControl, DeleteFileW and the C runtime's handle wrapping.
#include "base/file/file_system.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/file/windows_path.h"
#include "base/log/log.h"
#include "base/platform_status/posix_util.h"
#include "base/platform_status/win_util.h"
#include "base/status/source_location.h"
#include "base/status/status.h"
#include "base/status/status_builder.h"
#include "platform/win32/windows.h"

namespace tarno::util {
namespace {

// Opens, describes, tests for and deletes files named by UTF-8 paths, turning failed system calls
// into statuses. A path is first converted to a wide Windows path; OpenHandleForPath then supplies
// the raw handle that both StatFileImpl and OpenUTF8Path build on. StatFileImpl closes that handle
// before it returns, while OpenUTF8Path passes ownership on, from handle to descriptor to stream.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr absl::string_view kBadPath = "Cannot convert path to Windows path";
constexpr absl::string_view kBadMode = "Invalid mode for OpenUTF8Path";

// The Win32 status of `error` made at `location` and passed through a builder
// there, so that the status lists the location twice.
absl::Status Win32Failure(
    DWORD error, absl::string_view message,
    absl::SourceLocation location = absl::SourceLocation::current()) {
  return ::util::StatusBuilder(MakeWin32ErrorStatus(error, message, location),
                               location);
}

// The default argument is evaluated at the call, so the status names the line that called BadPath
// and not this helper.
absl::Status BadPath(
    absl::SourceLocation location = absl::SourceLocation::current()) {
  return ::util::MakeStatus(absl::StatusCode::kInvalidArgument, kBadPath,
                            location);
}

absl::Status BadMode(
    absl::SourceLocation location = absl::SourceLocation::current()) {
  return ::util::MakeStatus(absl::StatusCode::kInvalidArgument, kBadMode,
                            location);
}

FileType TypeOf(DWORD attributes) {
  // A link to a directory carries both attributes, so this test must come first; otherwise such a
  // link, opened without following it, would be reported as kDirectory.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kReparsePoint;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kDirectory;
  return kRegularFile;
}

// The logical cluster of the file's first extent, -1 for an empty file
// without extents, -2 when the retrieval pointers cannot be read.
std::int64_t FirstCluster(HANDLE handle, std::int64_t size) {
  STARTING_VCN_INPUT_BUFFER input = {};
  input.StartingVcn.QuadPart = 0;
  RETRIEVAL_POINTERS_BUFFER output = {};
  DWORD returned = 0;
  if (DeviceIoControl(handle, FSCTL_GET_RETRIEVAL_POINTERS, &input,
                      sizeof(input), &output, sizeof(output), &returned,
                      nullptr)) {
    return output.Extents[0].Lcn.QuadPart;
  }
  // The output buffer has room for one extent, so a file with several fails with ERROR_MORE_DATA
  // although its first extent, the only one needed, has been filled in.
  switch (GetLastError()) {
    case ERROR_SUCCESS:
    case ERROR_MORE_DATA:
      return output.Extents[0].Lcn.QuadPart;
    case ERROR_HANDLE_EOF:
      return size != 0 ? output.Extents[0].Lcn.QuadPart : -1;
    default:
      return -2;
  }
}

FileStat ToFileStat(absl::string_view path,
                    const BY_HANDLE_FILE_INFORMATION& info) {
  FileStat stat;
  stat.path = std::string(path);
  stat.type = TypeOf(info.dwFileAttributes);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4,294,967,301.
  stat.size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
      info.nFileSizeLow);
  stat.hidden = (info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  stat.last_access_time = FileTimeToTime(info.ftLastAccessTime);
  stat.last_write_time = FileTimeToTime(info.ftLastWriteTime);
  stat.creation_time = FileTimeToTime(info.ftCreationTime);
  stat.file_index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                    info.nFileIndexLow;
  stat.volume_serial_number = info.dwVolumeSerialNumber;
  stat.valid = true;
  stat.writable = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                  (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  stat.recall_on_data_access =
      (info.dwFileAttributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS) != 0;
  return stat;
}

// StatFile; `log_failures` says whether its failures are logged here (they
// are not when FileExists logs them itself).
absl::StatusOr<FileStat> StatFileImpl(absl::string_view path,
                                      bool follow_links, bool log_failures) {
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS; without it, describing a
  // folder would fail.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL;
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Access 0 asks for metadata only, so no right to read the data is needed, and sharing
  // everything lets the open succeed beside other users of the file.
  absl::StatusOr<HANDLE> handle =
      OpenHandleForPath(path, 0, kShareAll, OPEN_EXISTING, flags);
  if (!handle.ok()) {
    if (log_failures && !absl::IsNotFound(handle.status())) {
      LOG(ERROR) << "OpenHandleForPath failed during StatFile: "
                 << ::util::StatusToString(handle.status());
    }
    return handle.status();
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(*handle, &info)) {
    // The last error goes into the status before the logging and CloseHandle, either of which may
    // change it.
    absl::Status status = Win32Failure(
        GetLastError(), "GetFileInformationByHandle failed during StatFile");
    if (log_failures) LOG(ERROR) << ::util::StatusToString(status);
    CloseHandle(*handle);
    return status;
  }
  FileStat stat = ToFileStat(path, info);
  // This needs the handle still open. A failure here does not fail the call: the record is
  // returned with -2 in this field.
  stat.first_cluster = FirstCluster(*handle, stat.size);
  CloseHandle(*handle);
  return stat;
}

struct OpenParameters {
  DWORD access = 0;
  DWORD disposition = 0;
  int crt_flags = 0;
};

// The open parameters of an fopen-style mode, or INVALID_ARGUMENT.
absl::StatusOr<OpenParameters> ParseMode(absl::string_view mode) {
  // Three characters fit the letter and both modifiers in either order, so "rb+" and "r+b" give
  // the same parameters.
  if (mode.empty() || mode.size() > 3) return BadMode();
  OpenParameters params;
  switch (mode[0]) {
    case 'r':
      params = {GENERIC_READ, OPEN_EXISTING, _O_RDONLY};
      break;
    case 'w':
      params = {GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY};
      break;
    case 'a':
      // FILE_APPEND_DATA without the right to write data elsewhere makes the system put each write
      // at the end, and OPEN_ALWAYS keeps existing content or creates the file.
      params = {FILE_APPEND_DATA, OPEN_ALWAYS, _O_APPEND};
      break;
    default:
      return BadMode();
  }
  for (char c : mode.substr(1)) {
    switch (c) {
      case 'b':
        params.crt_flags |= _O_BINARY;
        break;
      case '+':
        if (mode[0] == 'a') {
          // a+ reads too but keeps appending.
          params.access |= GENERIC_READ;
        } else {
          // The disposition is left alone, so "w+" still truncates and "r+" still needs an
          // existing file. The access flags of the runtime exclude one another, so the old one is
          // cleared first, while _O_BINARY from an earlier 'b' stays.
          params.access = GENERIC_READ | GENERIC_WRITE;
          params.crt_flags =
              (params.crt_flags & ~(_O_RDONLY | _O_WRONLY)) | _O_RDWR;
        }
        break;
      default:
        LOG(ERROR) << "Unrecognized mode character " << c << " in mode line "
                   << mode;
        return BadMode();
    }
  }
  return params;
}

}  // namespace

absl::StatusOr<HANDLE> OpenHandleForPath(absl::string_view path, DWORD access,
                                         DWORD share, DWORD disposition,
                                         DWORD flags_and_attributes) {
  std::u16string wide_path;
  if (!ToWindowsPath(path, &wide_path, kWindowsMaxPath)) return BadPath();
  HANDLE handle = CreateFileW(wide_path.c_str(), access, share, nullptr,
                              disposition, flags_and_attributes, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null, so a null test would
  // miss it.
  if (handle == INVALID_HANDLE_VALUE) {
    return Win32Failure(GetLastError(),
                        "CreateFileW failed during OpenHandleForPath");
  }
  return handle;
}

absl::StatusOr<FileStat> StatFile(absl::string_view path, bool follow_links) {
  return StatFileImpl(path, follow_links, /*log_failures=*/true);
}

bool FileExists(absl::string_view path, bool follow_links) {
  absl::StatusOr<FileStat> stat =
      StatFileImpl(path, follow_links, /*log_failures=*/false);
  if (stat.ok()) return true;
  if (!absl::IsNotFound(stat.status())) {
    LOG(ERROR) << "Failed to check file existence: "
               << ::util::StatusToString(stat.status());
  }
  // False covers both a missing file and one that could not be examined; only the log tells them
  // apart.
  return false;
}

absl::Status UnlinkFile(absl::string_view path) {
  std::u16string wide_path;
  if (!ToWindowsPath(path, &wide_path, kWindowsMaxPath)) return BadPath();
  if (!DeleteFileW(wide_path.c_str())) {
    return Win32Failure(GetLastError(), "DeleteFileW failed during UnlinkFile");
  }
  return absl::OkStatus();
}

absl::StatusOr<FILE*> OpenUTF8Path(absl::string_view path,
                                   absl::string_view mode) {
  // The mode is checked before the file is touched, so a bad one such as "wbt" cannot create or
  // truncate anything.
  absl::StatusOr<OpenParameters> params = ParseMode(mode);
  if (!params.ok()) return params.status();
  absl::StatusOr<HANDLE> handle =
      OpenHandleForPath(path, params->access, kShareAll, params->disposition,
                        FILE_ATTRIBUTE_NORMAL);
  // The builder adds this location to those already in the status, so a failed CreateFileW lists
  // three in all.
  if (!handle.ok()) return ::util::StatusBuilder(handle.status());
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(*handle), params->crt_flags);
  if (fd == -1) {
    // No descriptor took over the handle, so it is closed here, with errno saved first because
    // CloseHandle may change it.
    const int error = errno;
    CloseHandle(*handle);
    return MakeErrnoStatus(error,
                           "Cannot convert OS file handle to C runtime handle");
  }
  // The descriptor now owns the file.
  const std::string mode_text(mode);
  // _fdopen needs a null-terminated mode, which a string_view does not promise, hence the copy.
  FILE* file = _fdopen(fd, mode_text.c_str());
  if (file == nullptr) {
    const int error = errno;
    // Closing the descriptor closes the handle beneath it too; calling CloseHandle as well would
    // close it twice.
    _close(fd);
    return MakeErrnoStatus(error, "Cannot open file");
  }
  return file;
}

}  // namespace tarno::util
