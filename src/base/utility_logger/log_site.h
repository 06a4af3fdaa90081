// tarno::internal::LogSite: where a utility log line comes from.
#ifndef KEST_BASE_UTILITY_LOGGER_LOG_SITE_H_
#define KEST_BASE_UTILITY_LOGGER_LOG_SITE_H_

#include <cstddef>

namespace tarno {
namespace internal {

// One per call site, kept in a function-local static by TARNO_LOG.
struct LogSite {
  const char* function;        // __func__ of the caller
  const char* file_base_name;  // the source path after its last separator
  int line;                    // 0 when unknown
  const char* full_path;       // __FILE__
};

// The part of `path` after its last '/' or, when it has none, after its last
// '\\'; the whole path when it has neither.
constexpr const char* LogFileBaseName(const char* path) {
  const char* slash = nullptr;
  const char* backslash = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') slash = p;
    if (*p == '\\') backslash = p;
  }
  if (slash != nullptr) return slash + 1;
  if (backslash != nullptr) return backslash + 1;
  return path;
}

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_LOG_SITE_H_
