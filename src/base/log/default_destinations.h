// The destinations every entry reaches without a registered sink: standard
// error and the debugger output.
#ifndef KEST_BASE_LOG_DEFAULT_DESTINATIONS_H_
#define KEST_BASE_LOG_DEFAULT_DESTINATIONS_H_

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "base/log/log_entry.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

// Writes `text` to standard error, flushing it when the severity is above
// INFO. While logging is uninitialised the first write of the process is
// preceded by the line "WARNING: Logging before InitVostra() is written to
// STDERR". A closed standard error loses the text silently.
void WriteToStderr(absl::string_view text, absl::LogSeverity severity);

// Standard error (every entry while uninitialised, otherwise those at or above
// the stderr threshold; an entry carrying a stack trace is written as that
// trace), then the debugger output with the entry's full text.
void SendToDefaultDestinations(const absl::LogEntry& entry);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_DEFAULT_DESTINATIONS_H_
