// The core's log lines handed on to the host's callable.
#include "config/client/event_logger/logger_impl.h"

#include <utility>

namespace portablevantarel {
namespace components {

LoggerImpl::LoggerImpl(LogCallable callable) : callable_(std::move(callable)) {}

void LoggerImpl::Log(int severity, const std::string& message,
                     absl::SourceLocation location) {
  callable_(severity, message, location);
}

}  // namespace components
}  // namespace portablevantarel
