// The crash-dump library's own logging: silent until a destination is set,
// then every line goes to standard error only (never to the product's sinks).
#ifndef KEST_PLATFORM_CRASHDUMP_LOGGING_H_
#define KEST_PLATFORM_CRASHDUMP_LOGGING_H_

#include <sstream>
#include <string_view>

namespace crashpad::logging {

enum class Severity { kInfo, kWarning, kError };

// From now on log lines are written (and flushed) to standard error. Before
// the first call every line is dropped.
void LogToStandardError();

// Whether LogToStandardError has been called in this process.
bool IsLoggingToStandardError();

// Writes one line "[pid:tid:date/time:SEVERITY:file(line)] message".
void WriteLogLine(Severity severity, const char* file, int line,
                  std::string_view message);

// Collects one message and writes it when destroyed.
class LogMessage {
 public:
  LogMessage(Severity severity, const char* file, int line)
      : severity_(severity), file_(file), line_(line) {}
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage() { WriteLogLine(severity_, file_, line_, stream_.str()); }

  std::ostream& stream() { return stream_; }

 private:
  Severity severity_;
  const char* file_;
  int line_;
  std::ostringstream stream_;
};

}  // namespace crashpad::logging

#define CRASHDUMP_LOG(severity)                                             \
  ::crashpad::logging::LogMessage(::crashpad::logging::Severity::k##severity, \
                                  __FILE__, __LINE__)                       \
      .stream()

#endif  // KEST_PLATFORM_CRASHDUMP_LOGGING_H_
