// The network stack's own logging and fatal checks: ORVO_LOG, ORVO_CHECK and
// ORVO_CHECK_NOTNULL write "SEVERITY [file:line] message" lines to standard
// error through the process-wide log-entry writer, never through abseil
// logging. A FATAL entry dumps the stack and ends the process.
#ifndef KEST_NET_BASE_LOGGING_H_
#define KEST_NET_BASE_LOGGING_H_

#include <sstream>
#include <string>

#include "net/base/log_severity.h"

namespace orvo::base {

// One log statement: the text starts as "[file:line] " and the message is
// streamed after it; the destructor writes it (and ends the process for
// FATAL).
class LogEntry {
 public:
  LogEntry(const char* file, int line, port::Severity severity);
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;
  ~LogEntry();

  std::ostream& stream() { return stream_; }

  // Writes the entry, dumps the stack at FATAL and aborts.
  [[noreturn]] void WriteAndAbort();

 private:
  void Write();

  port::Severity severity_;
  std::ostringstream stream_;
  bool written_ = false;
};

// "<check name> failed: expression='<expression>' ".
std::string CheckFailureMessage(const char* check_name, const char* expression);

// Lets a streamed LogEntry be used where a void expression is needed.
struct LogEntryVoidify {
  void operator&(std::ostream&) {}
};

// `pointer`, or a fatal "CHECK_NOTNULL failed" entry with `message` when it
// is null.
template <typename T>
T CheckNotNull(const char* file, int line, const char* message, T&& pointer) {
  if (pointer == nullptr) {
    LogEntry entry(file, line, port::Severity::kFatal);
    entry.stream() << CheckFailureMessage("CHECK_NOTNULL", message);
    entry.WriteAndAbort();
  }
  return static_cast<T&&>(pointer);
}

}  // namespace orvo::base

#define ORVO_LOG_SEVERITY_INFO ::orvo::port::Severity::kInfo
#define ORVO_LOG_SEVERITY_WARNING ::orvo::port::Severity::kWarning
#define ORVO_LOG_SEVERITY_ERROR ::orvo::port::Severity::kError
#define ORVO_LOG_SEVERITY_FATAL ::orvo::port::Severity::kFatal
#define ORVO_LOG_SEVERITY_DFATAL ::orvo::port::Severity::kDfatal

// ORVO_LOG(WARNING) << "text"; severities INFO, WARNING, ERROR, FATAL, DFATAL.
#define ORVO_LOG(severity)                                           \
  ::orvo::base::LogEntry(__FILE__, __LINE__, ORVO_LOG_SEVERITY_##severity) \
      .stream()

// A runtime severity (a port::Severity value, possibly out of range).
#define ORVO_LOG_AT(severity_value) \
  ::orvo::base::LogEntry(__FILE__, __LINE__, (severity_value)).stream()

// ORVO_CHECK(cond) << "message": when cond is false, a FATAL entry
// "CHECK failed: expression='<cond text quoted>' message".
#define ORVO_CHECK(condition)                                           \
  (condition) ? (void)0                                                 \
              : ::orvo::base::LogEntryVoidify() &                       \
                    ORVO_LOG(FATAL) << ::orvo::base::CheckFailureMessage( \
                        "CHECK", #condition)

// Yields the pointer, or fails fatally with "'<expr>' Must be non NULL".
#define ORVO_CHECK_NOTNULL(pointer)                         \
  ::orvo::base::CheckNotNull(__FILE__, __LINE__,            \
                             "'" #pointer "' Must be non NULL", (pointer))

#endif  // KEST_NET_BASE_LOGGING_H_
