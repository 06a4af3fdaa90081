// tarno::internal::GlobMatch: the file-name patterns of the utility logger.
#ifndef KEST_BASE_UTILITY_LOGGER_GLOB_MATCH_H_
#define KEST_BASE_UTILITY_LOGGER_GLOB_MATCH_H_

#include "absl/strings/string_view.h"

namespace tarno {
namespace internal {

// Whether `name` matches `pattern`, case-sensitively and without escapes:
// '?' matches any one character, '*' any run of characters including none,
// every other character itself.
bool GlobMatch(absl::string_view pattern, absl::string_view name);

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_GLOB_MATCH_H_
