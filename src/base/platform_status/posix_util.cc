// The errno to portable status code table and errno failure statuses.
#include "base/platform_status/posix_util.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/platform_status/status_code_payload.h"
#include "base/status/status.h"
#include "base/utility_logger/utility_log.h"

namespace tarno::util {
namespace {

// The C runtime's description of an errno value, or "bad errno <n>" when it
// has none.
std::string CRuntimeErrnoText(int errno_value) {
  const char* description = strerrordesc_np(errno_value);
  // The null test has to come first, because building a std::string from a null pointer is
  // undefined behaviour.
  if (description == nullptr) return absl::StrCat("bad errno ", errno_value);
  return description;
}

}  // namespace

velmo::ds::Status ConvertErrnoToStatus(int errno_value) {
  switch (errno_value) {
    case 0:
      return velmo::ds::SUCCESS;
    case EPERM:
      return velmo::ds::PERMISSION_DENIED;
    case ENOENT:
      return velmo::ds::UNAVAILABLE_RESOURCE;
    case EIO:
      return velmo::ds::FILE_IO_ERROR;
    case EACCES:
      return velmo::ds::AUTH_ERROR;
    case EEXIST:
      return velmo::ds::FILE_EXISTS;
    case ENOTDIR:
      return velmo::ds::FILE_IS_NOT_A_DIRECTORY;
    case EINVAL:
      return velmo::ds::INVALID_ARGUMENT;
    case EMFILE:
      return velmo::ds::TOO_MANY_OPEN_FILES;
    case ENOSPC:
      return velmo::ds::DISK_FULL;
    case EROFS:
      return velmo::ds::CANT_WRITE_ON_READ_ONLY_MODE;
    case ECANCELED:
      return velmo::ds::CANCELLED;
    case ENODATA:
      return velmo::ds::MISSING_ATTRIBUTE;
    // ENOTSUP and EOPNOTSUPP are the same number on Linux, so this case covers both there, and a
    // second label for the other would not compile.
    case ENOTSUP:
      return velmo::ds::UNSUPPORTED;
    default:
      TARNO_LOG(INFO) << "No mapping to velmo::ds::Status for Error "
                      << CRuntimeErrnoText(errno_value);
      return velmo::ds::GENERIC_ERROR;
  }
}

absl::Status MakeErrnoStatus(int errno_value, absl::string_view message,
                             absl::SourceLocation location) {
  const absl::Status errno_status = absl::ErrnoToStatus(errno_value, message);
  // Built a second time so that the status is made at the caller's `location`; only the code and
  // the joined text come from errno_status. ENOENT with message "open" gives NOT_FOUND, "open: No
  // such file or directory", and the payload "UNAVAILABLE_RESOURCE" below.
  absl::Status status = ::util::MakeStatus(
      errno_status.code(), errno_status.message(), location);
  const velmo::ds::Status portable = ConvertErrnoToStatus(errno_value);
  // Errno 0 passes this test as SUCCESS, but the status is OK then and AttachStatusCodePayload
  // leaves it alone.
  if (portable != velmo::ds::GENERIC_ERROR) {
    AttachStatusCodePayload(&status, portable);
  }
  return status;
}

absl::Status MakeErrnoStatus(absl::string_view message,
                             absl::SourceLocation location) {
  // Copied before another call can overwrite errno. The caller's `message` expression has already
  // run by now, so it must not change errno itself.
  const int errno_value = errno;
  return MakeErrnoStatus(errno_value, message, location);
}

}  // namespace tarno::util
