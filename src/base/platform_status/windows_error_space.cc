// The Windows error space: message texts from FormatMessageW and the Win32 to
// canonical code table.
#include "base/platform_status/windows_error_space.h"

#include <sstream>
#include <string_view>

#include "base/file/utf16_conversion.h"
#include "base/platform_status/hex_error_code.h"
#include "base/utility_logger/utility_log.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

namespace tarno::util {
namespace {

// Counted in WCHARs, not bytes, as FormatMessageW expects. A longer message makes the call fail,
// which gives an empty text.
constexpr DWORD kMessageBufferSize = 1024;

// Only the getter's address is handed over at start-up. A getter queued before the first registry
// lookup is not called until that lookup, so the space need not exist yet.
[[maybe_unused]] const bool kWindowsErrorSpaceRegistered =
    ::util::RegisterErrorSpace(&WindowsErrorSpace::Get);

}  // namespace

std::string WindowsErrorMessage(DWORD code) {
  if (code == 0) return std::string();
  WCHAR wide_buf[kMessageBufferSize];
  // The returned length leaves out the terminating null, so the view below covers just the text.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                                      code, 0, wide_buf, kMessageBufferSize,
                                      nullptr);
  if (length == 0) return std::string();
  std::string result;
  // A text that does not convert is left out rather than ending the process.
  if (!Narrow(std::u16string_view(wide_buf, length), &result,
              /*lenient=*/false)) {
    return std::string();
  }
  // System messages usually end in a line break: "Access is denied.\r\n" becomes "Access is
  // denied.". The loop also copes with several breaks and with a text made of nothing else.
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n')) {
    result.pop_back();
  }
  return result;
}

// Only ERROR_SUCCESS may map to kOk. ErrorSpace promises that no other code is OK, and
// MakeErrorSpaceStatus attaches its payload only to a failure.
absl::StatusCode WindowsErrorToCanonicalCode(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return absl::StatusCode::kOk;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return absl::StatusCode::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return absl::StatusCode::kPermissionDenied;
    case ERROR_NOT_READY:
    case ERROR_SHARING_VIOLATION:
      return absl::StatusCode::kUnavailable;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return absl::StatusCode::kResourceExhausted;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return absl::StatusCode::kAlreadyExists;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return absl::StatusCode::kInvalidArgument;
    case ERROR_BROKEN_PIPE:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_NO_DATA:
      return absl::StatusCode::kFailedPrecondition;
    case ERROR_CALL_NOT_IMPLEMENTED:
      return absl::StatusCode::kUnimplemented;
    default: {
      std::ostringstream hex;
      WriteHexErrorCode(hex, static_cast<std::int32_t>(code));
      // Logged on each call, so asking again about the same unmapped code repeats the line.
      TARNO_LOG(INFO) << "Unknown Windows error " << hex.str();
      return absl::StatusCode::kUnknown;
    }
  }
}

// Each call returns the same object, so spaces can be compared by address.
const ::util::ErrorSpace* WindowsErrorSpace::Get() {
  static const WindowsErrorSpace space;
  return &space;
}

// This name is written into the payload and is also the key FindErrorSpace looks up, so a status
// carrying a different name would resolve to UnknownErrorSpace.
absl::string_view WindowsErrorSpace::SpaceName() const {
  return kWindowsErrorSpaceName;
}

// The cast undoes the one in MakeWin32ErrorStatus, so a negative `code` finds its original DWORD.
// The result is empty when the system has no text.
std::string WindowsErrorSpace::String(int code) const {
  return WindowsErrorMessage(static_cast<DWORD>(code));
}

absl::StatusCode WindowsErrorSpace::CanonicalCode(int code) const {
  return WindowsErrorToCanonicalCode(static_cast<DWORD>(code));
}

}  // namespace tarno::util
