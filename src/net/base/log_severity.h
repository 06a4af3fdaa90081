// Severities of the network stack's own log entries and their names.
#ifndef KEST_NET_BASE_LOG_SEVERITY_H_
#define KEST_NET_BASE_LOG_SEVERITY_H_

#include <cstdint>

namespace orvo::port {

// Only kFatal ends the process; kDfatal is written like any other.
enum class Severity : uint8_t {
  kInfo = 0,
  kWarning = 1,
  kError = 2,
  kFatal = 3,
  kDfatal = 4,
};

// "INFO", "WARNING", "ERROR", "FATAL", "DFATAL"; "<Unknown severity>" for
// any larger value.
const char* SeverityName(Severity severity);

}  // namespace orvo::port

#endif  // KEST_NET_BASE_LOG_SEVERITY_H_
