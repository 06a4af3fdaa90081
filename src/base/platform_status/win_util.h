// Win32 failures as statuses: the Windows error space's code together with
// the portable status code of the failure.
#ifndef KEST_BASE_PLATFORM_STATUS_WIN_UTIL_H_
#define KEST_BASE_PLATFORM_STATUS_WIN_UTIL_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "base/proto/portable_status.pb.h"
#include "base/status/source_location.h"
#include "platform/win32/types.h"

namespace tarno::util {

// The portable status code of a Win32 code; GENERIC_ERROR for codes without
// a mapping, which are logged through the utility logger.
velmo::ds::Status ConvertWin32ErrorToStatus(DWORD code);

// A status in the Windows error space for `code` (canonical code from
// WindowsErrorToCanonicalCode) with `message`, made at `location`, and the
// status-code payload of ConvertWin32ErrorToStatus(code). OK for code 0.
absl::Status MakeWin32ErrorStatus(
    DWORD code, absl::string_view message,
    absl::SourceLocation location = absl::SourceLocation::current());

}  // namespace tarno::util

#endif  // KEST_BASE_PLATFORM_STATUS_WIN_UTIL_H_
