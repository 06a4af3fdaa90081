// absl::LogEntry: one logged entry as every destination sees it.
#ifndef KEST_BASE_LOG_LOG_ENTRY_H_
#define KEST_BASE_LOG_LOG_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

namespace log_internal {
class LogMessage;
class LogEntryTestPeer;
}  // namespace log_internal

// An entry owns all of its text; its views stay valid as long as the entry.
class LogEntry {
 public:
  using tid_t = std::uint32_t;

  // verbosity() of an entry that did not come from VLOG.
  static constexpr int kNoVerbosityLevel = -1;

  // The source file as the logging statement named it, and its part after the
  // last '/' or '\\'.
  absl::string_view source_filename() const { return full_filename_; }
  absl::string_view source_basename() const;
  int source_line() const { return line_; }

  absl::LogSeverity log_severity() const { return severity_; }
  int verbosity() const { return verbose_level_; }
  absl::Time timestamp() const { return timestamp_; }
  // The id of the thread that logged (GetCurrentThreadId).
  tid_t tid() const { return tid_; }

  // The message alone; with the standard prefix; with prefix and a newline.
  absl::string_view text_message() const;
  absl::string_view text_message_with_prefix() const;
  absl::string_view text_message_with_prefix_and_newline() const {
    return text_;
  }
  // The same text as a NUL-terminated string.
  const char* text_message_with_prefix_and_newline_c_str() const {
    return text_.c_str();
  }

  // A stack trace captured for the entry (fatal entries), else empty.
  absl::string_view stacktrace() const { return stacktrace_; }

 private:
  friend class log_internal::LogMessage;
  friend class log_internal::LogEntryTestPeer;

  LogEntry() = default;

  std::string full_filename_;
  int line_ = 0;
  absl::LogSeverity severity_ = absl::LogSeverity::kInfo;
  int verbose_level_ = kNoVerbosityLevel;
  absl::Time timestamp_;
  tid_t tid_ = 0;
  // The standard prefix, the message and a newline; prefix_size_ counts the
  // prefix.
  std::string text_;
  std::size_t prefix_size_ = 0;
  std::string stacktrace_;
};

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_LOG_ENTRY_H_
