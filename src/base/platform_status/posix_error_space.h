// The POSIX error space: statuses that carry an errno value. Nothing here
// makes statuses in it; it is registered so that such payloads print.
#ifndef KEST_BASE_PLATFORM_STATUS_POSIX_ERROR_SPACE_H_
#define KEST_BASE_PLATFORM_STATUS_POSIX_ERROR_SPACE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "base/status/error_space.h"

namespace tarno::util {

inline constexpr absl::string_view kPosixErrorSpaceName =
    "util::PosixErrorSpace";

// The space, registered at start-up under kPosixErrorSpaceName: abseil's
// errno text and errno-to-canonical-code mapping.
class PosixErrorSpace final : public ::util::ErrorSpace {
 public:
  static const ::util::ErrorSpace* Get();

  absl::string_view SpaceName() const override;
  std::string String(int code) const override;
  absl::StatusCode CanonicalCode(int code) const override;
};

}  // namespace tarno::util

#endif  // KEST_BASE_PLATFORM_STATUS_POSIX_ERROR_SPACE_H_
