// Logger: where the configuration core writes its log lines.
#ifndef KEST_CONFIG_CORE_LOGGER_H_
#define KEST_CONFIG_CORE_LOGGER_H_

#include <string>

#include "base/status/source_location.h"

namespace experiments {
namespace vantarel {

class Logger {
 public:
  // Severities of Log.
  static constexpr int kInfo = 0;
  static constexpr int kWarning = 1;
  static constexpr int kError = 2;
  // Used only for a scheduler that refuses core tasks; the core carries on
  // after logging it.
  static constexpr int kFatal = 3;

  virtual ~Logger() = default;

  // Writes one line. Never ends the process, whatever the severity, and
  // never calls back into the core. May be called from any thread.
  virtual void Log(int severity, const std::string& message,
                   absl::SourceLocation location) = 0;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_LOGGER_H_
