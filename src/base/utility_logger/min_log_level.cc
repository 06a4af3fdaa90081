// The default minimum level, the level constants and the per-file lookup.
#include "base/utility_logger/min_log_level.h"

#include <atomic>

#include "absl/strings/string_view.h"
#include "base/utility_logger/log_level.h"
#include "base/utility_logger/logger_impl.h"

namespace tarno {
namespace internal {
namespace {

// Atomic so that a test may change the default while other threads log.
std::atomic<int> default_min_level{kLogLevelINFO};

// Pointed at by the sites of files that a pattern matched; never changed.
const std::atomic<int> kLevelConstants[] = {kLogLevelFINE, kLogLevelINFO,
                                            kLogLevelERROR, kLogLevelNONE};

}  // namespace

const std::atomic<int>* MinLogLevelForFile(absl::string_view name) {
  if (name.empty()) return &default_min_level;
  name = name.substr(0, name.find('.'));
  const int level = GetLogger()->PatternLevel(name);
  if (level >= kLogLevelFINE && level <= kLogLevelNONE) {
    return &kLevelConstants[level];
  }
  return &default_min_level;
}

void SetDefaultMinLogLevelForTesting(int level) {
  default_min_level.store(level, std::memory_order_relaxed);
}

}  // namespace internal
}  // namespace tarno
