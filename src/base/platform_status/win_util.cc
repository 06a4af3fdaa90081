// The Win32 to portable status code table and Win32 failure statuses.
#include "base/platform_status/win_util.h"

#include <cstdint>
#include <sstream>

#include "base/platform_status/hex_error_code.h"
#include "base/platform_status/status_code_payload.h"
#include "base/platform_status/windows_error_space.h"
#include "base/status/error_space.h"
#include "base/utility_logger/utility_log.h"
#include "platform/win32/winerror.h"

namespace tarno::util {

// This table is separate from WindowsErrorToCanonicalCode and divides the codes differently, so a
// new code may need an entry in both. ERROR_WRITE_PROTECT and ERROR_ACCESS_DENIED, for instance,
// share one canonical code there but have different portable codes here.
velmo::ds::Status ConvertWin32ErrorToStatus(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return velmo::ds::SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return velmo::ds::UNAVAILABLE_RESOURCE;
    case ERROR_ACCESS_DENIED:
      return velmo::ds::PERMISSION_DENIED;
    case ERROR_WRITE_PROTECT:
      return velmo::ds::CANT_WRITE_ON_READ_ONLY_MODE;
    case ERROR_NOT_READY:
      return velmo::ds::TEMPORARILY_UNAVAILABLE;
    case ERROR_SHARING_VIOLATION:
      return velmo::ds::FILE_SHARING_VIOLATION_ERROR;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return velmo::ds::DISK_FULL;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return velmo::ds::FILE_EXISTS;
    case ERROR_INVALID_PARAMETER:
      return velmo::ds::INVALID_ARGUMENT;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return velmo::ds::PRECONDITION_FAILED;
    case ERROR_CALL_NOT_IMPLEMENTED:
      return velmo::ds::UNSUPPORTED;
    case ERROR_INVALID_NAME:
      return velmo::ds::INVALID_LOCAL_TITLE;
    default: {
      std::ostringstream hex;
      WriteHexErrorCode(hex, static_cast<std::int32_t>(code));
      TARNO_LOG(INFO) << "Returning GENERIC_ERROR for unknown Windows Error "
                      << hex.str();
      return velmo::ds::GENERIC_ERROR;
    }
  }
}

absl::Status MakeWin32ErrorStatus(DWORD code, absl::string_view message,
                                  absl::SourceLocation location) {
  // The cast may turn a code above 0x7FFFFFFF negative; WindowsErrorSpace casts it back to the
  // same DWORD. Code 5, ERROR_ACCESS_DENIED, gives canonical PERMISSION_DENIED, an error-space
  // payload holding 5 and the space's name, and the status-code payload "PERMISSION_DENIED". A
  // code in neither table is logged twice, once by each lookup.
  absl::Status status = ::util::MakeErrorSpaceStatus(
      *WindowsErrorSpace::Get(), static_cast<int>(code), message, location);
  // Every failure carries the portable code, GENERIC_ERROR included.
  AttachStatusCodePayload(&status, ConvertWin32ErrorToStatus(code));
  // For code 0 the status is OK and carries neither payload, since both are skipped on that path.
  return status;
}

}  // namespace tarno::util
