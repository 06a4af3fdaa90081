// tarno::internal::MinLogLevelForFile: the minimum level of a source file,
// chosen by the logger's glob patterns.
#ifndef KEST_BASE_UTILITY_LOGGER_MIN_LOG_LEVEL_H_
#define KEST_BASE_UTILITY_LOGGER_MIN_LOG_LEVEL_H_

#include <atomic>

#include "absl/strings/string_view.h"

namespace tarno {
namespace internal {

// Points at the process-wide default level when no pattern matches `name`
// (a file base name such as "posix_util.cc", matched up to its first '.'),
// else at the constant of the last matching pattern's level. A call site
// keeps the pointer, so a later change of the default level reaches every
// site that matched no pattern.
const std::atomic<int>* MinLogLevelForFile(absl::string_view name);

// Test-only: sets the process-wide default minimum level (INFO at start).
void SetDefaultMinLogLevelForTesting(int level);

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_MIN_LOG_LEVEL_H_
