// Standard error with its one-time warning line, and the debugger output.
#include "base/log/default_destinations.h"

#include <cstdio>

#include "absl/base/call_once.h"
#include "base/log/globals.h"
#include "platform/win32/debugapi.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

constexpr char kNotInitializedWarning[] =
    "WARNING: Logging before InitVostra() is written to STDERR\n";

void WriteAndMaybeFlush(absl::string_view text, absl::LogSeverity severity) {
  // One fwrite per text: stdio's stream lock keeps an entry in one piece
  // among the writes of other threads.
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (severity > absl::LogSeverity::kInfo) std::fflush(stderr);
}

}  // namespace

void WriteToStderr(absl::string_view text, absl::LogSeverity severity) {
  // Other threads wait in call_once until the warning is out, so it precedes
  // every entry.
  static absl::once_flag warn_once;
  absl::call_once(warn_once, [] {
    if (IsInitialized()) return;
    WriteAndMaybeFlush(kNotInitializedWarning, absl::LogSeverity::kWarning);
  });
  WriteAndMaybeFlush(text, severity);
}

void SendToDefaultDestinations(const absl::LogEntry& entry) {
  if (!IsInitialized() || entry.log_severity() >= StderrThreshold()) {
    WriteToStderr(entry.stacktrace().empty()
                      ? entry.text_message_with_prefix_and_newline()
                      : entry.stacktrace(),
                  entry.log_severity());
  }
  OutputDebugStringA(entry.text_message_with_prefix_and_newline_c_str());
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
