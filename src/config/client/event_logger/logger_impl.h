// LoggerImpl: the core's Logger that hands every line to a callable, which
// forwards it to the host's log callback.
#ifndef KEST_CONFIG_CLIENT_EVENT_LOGGER_LOGGER_IMPL_H_
#define KEST_CONFIG_CLIENT_EVENT_LOGGER_LOGGER_IMPL_H_

#include <functional>
#include <string>

#include "absl/strings/string_view.h"
#include "base/status/source_location.h"
#include "config/core/logger.h"

namespace portablevantarel {
namespace components {

// As thread-safe as its callable, which must accept calls from any thread.
class LoggerImpl : public experiments::vantarel::Logger {
 public:
  // Receives (severity 0 INFO, 1 WARNING, 2 ERROR; message; location).
  using LogCallable = std::function<void(
      int severity, absl::string_view message, absl::SourceLocation location)>;

  explicit LoggerImpl(LogCallable callable);

  // Calls the callable with the three, unfiltered; never ends the process.
  void Log(int severity, const std::string& message,
           absl::SourceLocation location) override;

 private:
  const LogCallable callable_;
};

}  // namespace components
}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_EVENT_LOGGER_LOGGER_IMPL_H_
