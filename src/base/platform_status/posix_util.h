// C runtime (errno) failures as statuses, with the portable status code of
// the failure where one is mapped.
#ifndef KEST_BASE_PLATFORM_STATUS_POSIX_UTIL_H_
#define KEST_BASE_PLATFORM_STATUS_POSIX_UTIL_H_

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "base/proto/portable_status.pb.h"
#include "base/status/source_location.h"

namespace tarno::util {

// The portable status code of an errno value (by symbolic name); GENERIC_ERROR
// for values without a mapping, which are logged through the utility logger.
velmo::ds::Status ConvertErrnoToStatus(int errno_value);

// abseil's errno status (canonical code from absl::ErrnoToStatusCode, message
// `message`, ": " and the errno text) made at `location`, with the status-code
// payload of ConvertErrnoToStatus(errno_value) unless that is GENERIC_ERROR.
absl::Status MakeErrnoStatus(
    int errno_value, absl::string_view message,
    absl::SourceLocation location = absl::SourceLocation::current());

// The same for the calling thread's current errno.
absl::Status MakeErrnoStatus(
    absl::string_view message,
    absl::SourceLocation location = absl::SourceLocation::current());

}  // namespace tarno::util

#endif  // KEST_BASE_PLATFORM_STATUS_POSIX_UTIL_H_
