// The object a logging statement streams into; its destructor writes the
// entry to every destination. Used through the macros of log.h and check.h.
#ifndef KEST_BASE_LOG_LOG_MESSAGE_H_
#define KEST_BASE_LOG_LOG_MESSAGE_H_

#include <memory>
#include <ostream>
#include <type_traits>

#include "absl/base/attributes.h"
#include "absl/base/config.h"
#include "absl/base/log_severity.h"
#include "absl/strings/string_view.h"
#include "base/log/log_sink.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

class LogMessage {
 public:
  // `file` must outlive the statement (normally __FILE__).
  LogMessage(const char* file, int line, absl::LogSeverity severity);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  // Writes the entry; a FATAL entry then ends the process.
  ~LogMessage();

  // Attributes the entry to another file and line; `file` must outlive the
  // statement.
  LogMessage& AtLocation(absl::string_view file, int line);
  // Also sends the entry to `sink`, or only to `sink` (no default
  // destination, no registered sink).
  LogMessage& ToSinkAlso(absl::LogSink* sink);
  LogMessage& ToSinkOnly(absl::LogSink* sink);
  // Marks the entry as a VLOG entry of that level.
  LogMessage& WithVerbosity(int verbose_level);

  template <typename T>
  LogMessage& operator<<(const T& value) {
    if constexpr (std::is_same_v<T, char*> || std::is_same_v<T, const char*>) {
      stream() << (value == nullptr ? "(null)" : value);
    } else {
      stream() << value;
    }
    return *this;
  }
  // Manipulators such as std::hex.
  LogMessage& operator<<(std::ostream& (*manipulator)(std::ostream&));

  std::ostream& stream();

 protected:
  // Writes the entry to its destinations at most once.
  void Flush();
  // Flushes the sinks and aborts.
  [[noreturn]] static void Die();

 private:
  struct Data;
  std::unique_ptr<Data> data_;
};

// LOG(FATAL) and failed checks: the compiler knows the statement ends the
// process.
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  // Starts the message with "Check failed: " `failure` " ".
  LogMessageFatal(const char* file, int line, absl::string_view failure);
  [[noreturn]] ~LogMessageFatal();
};

// Turns a streamed statement into void so that it fits a conditional.
struct Voidify {
  // Binds to the temporary of the statement; lower precedence than <<.
  void operator&&(const LogMessage&) const {}
};

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // KEST_BASE_LOG_LOG_MESSAGE_H_
