// The standard prefix of an entry: "I0102 03:04:05.678901    1234 file.cc:42] ".
#ifndef KEST_BASE_LOG_LOG_PREFIX_H_
#define KEST_BASE_LOG_LOG_PREFIX_H_

#include <cstddef>
#include <cstdint>

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

// The part of `path` after its last '/' or '\\'.
absl::string_view Basename(absl::string_view path);

// Writes the prefix for the severity letter, `time` in local time (month,
// day, hours, minutes, seconds and microseconds), the thread id right-aligned
// in 7 columns, `basename`, ':' and `line`, then "] ", into `buf` and returns
// its length; a prefix longer than `size` - 1 is cut (and NUL-terminated).
// Allocates nothing, so raw logging may use it.
std::size_t FormatLogPrefix(absl::LogSeverity severity, absl::Time time,
                            std::uint32_t tid, absl::string_view basename,
                            int line, char* buf, std::size_t size);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_LOG_PREFIX_H_
