// CreateFileW and DeleteFileW over open(2), lstat(2) and unlink(2).
#include "platform/win32/fileapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/file_object.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/pipe_name.h"
#include "platform/win32/winerror.h"

namespace {

using kest::win32::FileObject;

constexpr DWORD kShareModes =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What the caller asked for, decoded from the CreateFileW arguments.
struct OpenRequest {
  std::string path;
  bool read = false;
  bool write = false;
  bool append = false;
  bool inherit = false;
  bool backup_semantics = false;
  bool open_link = false;
  bool create_read_only = false;
  DWORD disposition = 0;
};

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE FailErrno(int error_number) {
  kest::win32::SetLastErrorFromErrno(error_number);
  return INVALID_HANDLE_VALUE;
}

// The error for a name that does not exist: a missing file, or a missing
// folder on the way to it.
DWORD MissingPathError(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat folder_stat;
  if (::stat(folder.c_str(), &folder_stat) != 0 ||
      !S_ISDIR(folder_stat.st_mode)) {
    return ERROR_PATH_NOT_FOUND;
  }
  return ERROR_FILE_NOT_FOUND;
}

// Decodes and checks the arguments; nullopt with the last error set.
std::optional<OpenRequest> ParseRequest(LPCWSTR file_name, DWORD access,
                                        DWORD share_mode,
                                        LPSECURITY_ATTRIBUTES security,
                                        DWORD disposition, DWORD flags,
                                        HANDLE template_file) {
  OpenRequest request;
  request.read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  request.write =
      (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
  request.append = !request.write && (access & FILE_APPEND_DATA) != 0;
  request.backup_semantics = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  request.open_link = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  request.create_read_only = (flags & FILE_ATTRIBUTE_READONLY) != 0;
  request.disposition = disposition;
  DWORD error = ERROR_SUCCESS;
  if (template_file != nullptr || (share_mode & ~kShareModes) != 0 ||
      disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !request.write) ||
      (security != nullptr && security->nLength != sizeof(*security))) {
    error = ERROR_INVALID_PARAMETER;
  } else if ((security != nullptr && security->lpSecurityDescriptor) ||
             (flags & (FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE))) {
    error = ERROR_NOT_SUPPORTED;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return std::nullopt;
  }
  request.inherit = security != nullptr && security->bInheritHandle;
  std::optional<std::string> path = kest::win32::ToPosixPath(file_name);
  if (!path.has_value()) return std::nullopt;
  request.path = std::move(*path);
  return request;
}

int AccessFlags(const OpenRequest& request) {
  int flags = request.inherit ? 0 : O_CLOEXEC;
  if (request.read && (request.write || request.append)) {
    flags |= O_RDWR;
  } else if (request.write || request.append) {
    flags |= O_WRONLY;
  } else if (!request.read) {
    // Attribute-only: still a readable descriptor when permitted, as the
    // extent map (DeviceIoControl) cannot be read through an O_PATH one; a
    // FIFO must not block the open.
    flags |= O_NONBLOCK;
  }
  if (request.append) flags |= O_APPEND;
  return flags | O_NOCTTY;
}

HANDLE InsertFile(const OpenRequest& request, int fd, bool is_regular,
                  bool is_link, DWORD success_error) {
  HANDLE handle = kest::win32::Insert(std::make_shared<FileObject>(
      fd, request.path, request.read && !is_link,
      (request.write || request.append) && !is_link, is_regular, is_link));
  SetLastError(success_error);
  return handle;
}

// Opens a name that exists as `existing` describes (lstat for a link opened
// itself, stat otherwise).
HANDLE OpenExisting(const OpenRequest& request, const struct stat& existing) {
  const DWORD disposition = request.disposition;
  if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
  const bool truncates =
      disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  const DWORD success_error =
      (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
          ? ERROR_ALREADY_EXISTS
          : ERROR_SUCCESS;
  const int cloexec = request.inherit ? 0 : O_CLOEXEC;
  const bool is_link = S_ISLNK(existing.st_mode);
  const bool is_directory = S_ISDIR(existing.st_mode);
  int fd;
  if (is_link || is_directory) {
    if (is_directory && !request.backup_semantics) {
      return Fail(ERROR_ACCESS_DENIED);
    }
    if (truncates) return Fail(ERROR_ACCESS_DENIED);
    fd = is_link ? ::open(request.path.c_str(), O_PATH | O_NOFOLLOW | cloexec)
                 : ::open(request.path.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NONBLOCK | cloexec);
    if (fd < 0 && errno == EACCES && is_directory) {
      fd = ::open(request.path.c_str(), O_PATH | O_DIRECTORY | cloexec);
    }
  } else {
    const int flags = AccessFlags(request) | (truncates ? O_TRUNC : 0);
    fd = ::open(request.path.c_str(), flags);
    const bool attribute_only =
        !request.read && !request.write && !request.append;
    if (fd < 0 && errno == EACCES && attribute_only) {
      fd = ::open(request.path.c_str(), O_PATH | cloexec);
    }
  }
  if (fd < 0) {
    if (errno == ENOENT) return Fail(MissingPathError(request.path));
    return FailErrno(errno);
  }
  return InsertFile(request, fd, S_ISREG(existing.st_mode), is_link,
                    success_error);
}

// Creates the file exclusively; nullopt when the name appeared meanwhile.
std::optional<HANDLE> CreateNew(const OpenRequest& request) {
  const mode_t mode = request.create_read_only ? 0444 : 0666;
  const int fd =
      ::open(request.path.c_str(), AccessFlags(request) | O_CREAT | O_EXCL,
             mode);
  if (fd >= 0) {
    return InsertFile(request, fd, /*is_regular=*/true, /*is_link=*/false,
                      ERROR_SUCCESS);
  }
  if (errno == EEXIST) return std::nullopt;
  if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
  return FailErrno(errno);
}

HANDLE Open(const OpenRequest& request) {
  // Two rounds: a name created or removed by someone else between the look
  // and the open is looked at again. A dangling symbolic link stays
  // "missing" to stat and "existing" to O_EXCL; its target is not created.
  for (int round = 0; round < 2; ++round) {
    struct stat existing;
    const int status = request.open_link
                           ? ::lstat(request.path.c_str(), &existing)
                           : ::stat(request.path.c_str(), &existing);
    if (status == 0) return OpenExisting(request, existing);
    if (errno != ENOENT) return FailErrno(errno);
    if (request.disposition == OPEN_EXISTING ||
        request.disposition == TRUNCATE_EXISTING) {
      return Fail(MissingPathError(request.path));
    }
    if (std::optional<HANDLE> created = CreateNew(request)) return *created;
    if (request.disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
  }
  return Fail(MissingPathError(request.path));
}

}  // namespace

HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes,
                   HANDLE template_file) {
  if (kest::win32::InjectedFailure("CreateFileW")) return INVALID_HANDLE_VALUE;
  // A pipe client; every pipe handle takes overlapped calls.
  if (kest::win32::IsPipePath(file_name)) {
    return kest::win32::OpenPipeClient(file_name, desired_access);
  }
  const std::optional<OpenRequest> request =
      ParseRequest(file_name, desired_access, share_mode, security_attributes,
                   creation_disposition, flags_and_attributes, template_file);
  if (!request.has_value()) return INVALID_HANDLE_VALUE;
  return Open(*request);
}

BOOL DeleteFileW(LPCWSTR file_name) {
  if (kest::win32::InjectedFailure("DeleteFileW")) return FALSE;
  const std::optional<std::string> path = kest::win32::ToPosixPath(file_name);
  if (!path.has_value()) return FALSE;
  struct stat existing;
  if (::lstat(path->c_str(), &existing) != 0) {
    SetLastError(errno == ENOENT ? MissingPathError(*path)
                                 : kest::win32::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  // A directory is not a file; a read-only file must lose the attribute
  // before it may be deleted.
  if (S_ISDIR(existing.st_mode) ||
      (S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path->c_str()) != 0) {
    SetLastError(errno == ENOENT ? MissingPathError(*path)
                                 : kest::win32::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
