// Glob matching of file names against the logger's patterns.
#include "base/utility_logger/glob_match.h"

#include "absl/strings/string_view.h"

namespace tarno {
namespace internal {

bool GlobMatch(absl::string_view pattern, absl::string_view name) {
  while (!name.empty()) {
    if (pattern.empty()) return false;
    if (pattern.front() == '*') {
      if (pattern.size() == 1) return true;
      const absl::string_view rest = pattern.substr(1);
      // Shortest skip first; the empty suffix is tried last.
      for (size_t skip = 0; skip <= name.size(); ++skip) {
        if (GlobMatch(rest, name.substr(skip))) return true;
      }
      return false;
    }
    if (pattern.front() != '?' && pattern.front() != name.front()) {
      return false;
    }
    pattern.remove_prefix(1);
    name.remove_prefix(1);
  }
  // A used-up name matches only an exhausted pattern or a lone trailing '*'.
  return pattern.empty() || pattern == "*";
}

}  // namespace internal
}  // namespace tarno
