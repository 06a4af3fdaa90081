// The POSIX error space over abseil's errno text and code mapping.
#include "base/platform_status/posix_error_space.h"

#include "absl/base/internal/strerror.h"

namespace tarno::util {
namespace {

[[maybe_unused]] const bool kPosixErrorSpaceRegistered =
    ::util::RegisterErrorSpace(&PosixErrorSpace::Get);

}  // namespace

const ::util::ErrorSpace* PosixErrorSpace::Get() {
  static const PosixErrorSpace space;
  return &space;
}

absl::string_view PosixErrorSpace::SpaceName() const {
  return kPosixErrorSpaceName;
}

std::string PosixErrorSpace::String(int code) const {
  return absl::base_internal::StrError(code);
}

absl::StatusCode PosixErrorSpace::CanonicalCode(int code) const {
  return absl::ErrnoToStatusCode(code);
}

}  // namespace tarno::util
