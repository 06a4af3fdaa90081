// Start-up hooks over abseil's raw logging: internal messages become ordinary
// entries, raw log lines get the standard prefix, and a fatal raw log writes
// the stack before aborting. Installed by this file's static initialiser.
#include <cstdlib>
#include <string>

#include "absl/base/call_once.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/base/log_severity.h"
#include "absl/time/clock.h"
#include "base/log/globals.h"
#include "base/log/log.h"
#include "base/log/log_prefix.h"
#include "base/log/stack_trace_text.h"
#include "platform/win32/processthreadsapi.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

// Severities above FATAL count as ERROR and below INFO as INFO; a FATAL
// message ends the process once written.
void InternalLog(absl::LogSeverity severity, const char* file, int line,
                 const std::string& message) {
  LOG(LEVEL(severity)).AtLocation(file == nullptr ? "" : file, line)
      << message;
}

// Returns false to suppress the raw line; otherwise writes the prefix into
// the buffer and advances it.
bool FilterAndPrefix(absl::LogSeverity severity, const char* file, int line,
                     char** buf, int* buf_size) {
  if (IsInitialized() && severity < StderrThreshold() &&
      severity < absl::LogSeverity::kWarning) {
    return false;
  }
  if (severity < MinLogLevel()) return false;
  if (*buf_size <= 0) return true;
  const std::size_t written = FormatLogPrefix(
      severity, absl::Now(), GetCurrentThreadId(),
      Basename(file == nullptr ? "" : file), line, *buf,
      static_cast<std::size_t>(*buf_size));
  *buf += written;
  *buf_size -= static_cast<int>(written);
  return true;
}

// Reached after a FATAL raw line was written.
[[noreturn]] void Abort(const char* /*file*/, int /*line*/,
                        const char* /*buf_start*/, const char* /*prefix_end*/,
                        const char* /*buf_end*/) {
  murvo::WriteCurrentStackTraceToStderr();
  SetSuppressSigabortTrace(true);
  std::abort();
}

// Each registration is a compare-and-swap from abseil's default, so a hook
// installed earlier in the process stays.
bool InstallHooks() {
  raw_logging_internal::RegisterInternalLogFunction(&InternalLog);
  static absl::once_flag raw_hooks_once;
  absl::call_once(raw_hooks_once, [] {
    raw_logging_internal::RegisterLogFilterAndPrefixHook(&FilterAndPrefix);
    raw_logging_internal::RegisterAbortHook(&Abort);
  });
  return true;
}

[[maybe_unused]] const bool kHooksInstalled = InstallHooks();

}  // namespace
}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
