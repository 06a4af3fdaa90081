// Process-wide logging settings: minimum level, stderr threshold, verbosity
// levels, and whether logging was initialised.
#ifndef KEST_BASE_LOG_GLOBALS_H_
#define KEST_BASE_LOG_GLOBALS_H_

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

// Entries below this severity are not written anywhere (a FATAL entry still
// ends the process). Default INFO.
absl::LogSeverityAtLeast MinLogLevel();
void SetMinLogLevel(absl::LogSeverityAtLeast severity);

// Once logging is initialised, only entries at or above this severity go to
// standard error; uninitialised logging writes every entry there. The default
// is 0 when VOSTRA_LOGTOSTDERR or VOSTRA_ALSOLOGTOSTDERR is true, else
// VOSTRA_STDERRTHRESHOLD as an integer, else 2 (ERROR), computed on first use.
absl::LogSeverityAtLeast StderrThreshold();
void SetStderrThreshold(absl::LogSeverityAtLeast severity);
inline void SetStderrThreshold(absl::LogSeverity severity) {
  SetStderrThreshold(static_cast<absl::LogSeverityAtLeast>(severity));
}

// VLOG(n) at a site logs when n is at most the site's level: the level of the
// most recently set pattern that matches the site's file, else the global
// level (default 0). A pattern is a glob (`*`, `?`) matched against the file's
// base name without extension, or, when it holds a '/', against the whole
// path without extension. Both setters update every VLOG site at once and
// return the previous level (of the pattern, or the global level when the
// pattern is new).
int SetGlobalVLogLevel(int log_level);
int SetVLogLevel(absl::string_view module_pattern, int log_level);

// Marks logging as initialised (the library itself never calls it).
void InitializeLog();

namespace log_internal {

// True once InitializeLog was called.
bool IsInitialized();

// Set before a fatal entry or a fatal raw log aborts, after the stack trace
// was written, so a failure-signal handler does not print a second one.
bool SuppressSigabortTrace();
void SetSuppressSigabortTrace(bool suppress);

}  // namespace log_internal

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_GLOBALS_H_
