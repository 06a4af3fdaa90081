// absl::SourceLocation: the {line, file name} of a statement, captured at the
// call site through default arguments. Debian's abseil has no such type.
#ifndef KEST_BASE_STATUS_SOURCE_LOCATION_H_
#define KEST_BASE_STATUS_SOURCE_LOCATION_H_

#include <cstdint>

#include "absl/base/config.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

class SourceLocation {
 public:
  // `file_name` must outlive every copy of the location (a string literal).
  constexpr SourceLocation(std::uint32_t line, const char* file_name)
      : line_(line), file_name_(file_name) {}

  // The location of the caller: `SourceLocation::current()` as a default
  // argument records the line and file of the expression that uses it.
  static constexpr SourceLocation current(
      std::uint32_t line = __builtin_LINE(),
      const char* file_name = __builtin_FILE()) {
    return SourceLocation(line, file_name);
  }

  constexpr std::uint32_t line() const { return line_; }
  constexpr const char* file_name() const { return file_name_; }

 private:
  std::uint32_t line_;
  const char* file_name_;
};

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_STATUS_SOURCE_LOCATION_H_
