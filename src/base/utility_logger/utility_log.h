// TARNO_LOG: the utility library's logging statement, separate from abseil
// logging.
//
//   TARNO_LOG(INFO) << "opened " << path << " after " << tries << " tries";
//
// Levels are FINE, INFO and ERROR. Each call site computes its file's minimum
// level once; the streamed operands are evaluated only when the line passes.
#ifndef KEST_BASE_UTILITY_LOGGER_UTILITY_LOG_H_
#define KEST_BASE_UTILITY_LOGGER_UTILITY_LOG_H_

#include <atomic>

#include "base/utility_logger/log_level.h"
#include "base/utility_logger/log_site.h"
#include "base/utility_logger/min_log_level.h"
#include "base/utility_logger/utility_log_message.h"

namespace tarno {
namespace internal {

// The per-call-site state of TARNO_LOG: where it is and its file's minimum
// level, both fixed on first use.
struct UtilityLogCallSite {
  UtilityLogCallSite(const char* function, const char* path, int line)
      : site{function, LogFileBaseName(path), line, path},
        min_level(MinLogLevelForFile(site.file_base_name)) {}

  bool Passes(int level) const {
    return min_level->load(std::memory_order_relaxed) <= level;
  }

  const LogSite site;
  const std::atomic<int>* const min_level;
};

}  // namespace internal
}  // namespace tarno

#define TARNO_LOG(level) \
  TARNO_LOG_INTERNAL_AT_(::tarno::internal::kLogLevel##level)

// The switch keeps a following `else` of the caller from binding to the
// inner `if`; the static is initialised once, thread-safely.
#define TARNO_LOG_INTERNAL_AT_(level)                          \
  switch (0)                                                   \
  case 0:                                                      \
  default:                                                     \
    if (static const ::tarno::internal::UtilityLogCallSite     \
            tarno_log_call_site(__func__, __FILE__, __LINE__); \
        !tarno_log_call_site.Passes(level)) {                  \
    } else                                                     \
      ::tarno::internal::UtilityLogMessage(tarno_log_call_site.site, (level))

#endif  // KEST_BASE_UTILITY_LOGGER_UTILITY_LOG_H_
