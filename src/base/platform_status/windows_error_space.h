// The Windows error space: statuses that carry a Win32 error code, with the
// system's message text and the canonical code of each Win32 code.
#ifndef KEST_BASE_PLATFORM_STATUS_WINDOWS_ERROR_SPACE_H_
#define KEST_BASE_PLATFORM_STATUS_WINDOWS_ERROR_SPACE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "base/status/error_space.h"
#include "platform/win32/types.h"

namespace tarno::util {

inline constexpr absl::string_view kWindowsErrorSpaceName =
    "tarno::util::WindowsErrorSpace";

// The system's message for a Win32 code in UTF-8, without its trailing
// carriage returns and line feeds; empty for 0, for a code the system has no
// message for, and when the message cannot be converted.
std::string WindowsErrorMessage(DWORD code);

// The canonical code of a Win32 code; UNKNOWN for codes without a mapping,
// which are logged through the utility logger.
absl::StatusCode WindowsErrorToCanonicalCode(DWORD code);

// The space, registered at start-up under kWindowsErrorSpaceName.
class WindowsErrorSpace final : public ::util::ErrorSpace {
 public:
  static const ::util::ErrorSpace* Get();

  absl::string_view SpaceName() const override;
  std::string String(int code) const override;
  absl::StatusCode CanonicalCode(int code) const override;
};

}  // namespace tarno::util

#endif  // KEST_BASE_PLATFORM_STATUS_WINDOWS_ERROR_SPACE_H_
