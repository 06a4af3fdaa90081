// Names of the network stack's log severities.
#include "net/base/log_severity.h"

namespace orvo::port {

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kInfo:
      return "INFO";
    case Severity::kWarning:
      return "WARNING";
    case Severity::kError:
      return "ERROR";
    case Severity::kFatal:
      return "FATAL";
    case Severity::kDfatal:
      return "DFATAL";
  }
  return "<Unknown severity>";
}

}  // namespace orvo::port
