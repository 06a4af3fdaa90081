// tarno::internal::UtilityLogMessage: collects one utility log line at its
// call site and hands it to the logger when the statement ends.
#ifndef KEST_BASE_UTILITY_LOGGER_UTILITY_LOG_MESSAGE_H_
#define KEST_BASE_UTILITY_LOGGER_UTILITY_LOG_MESSAGE_H_

#include <ostream>
#include <sstream>
#include <type_traits>
#include <vector>

#include "base/utility_logger/log_segment.h"
#include "base/utility_logger/log_site.h"

namespace tarno {
namespace internal {

// Registers [begin, end) as read-only literal text: a C string streamed into
// a message from inside a registered range is recorded as a segment.
void RegisterReadOnlyLiteralRange(const char* begin, const char* end);

class UtilityLogMessage {
 public:
  UtilityLogMessage(const LogSite& site, int level);
  UtilityLogMessage(const UtilityLogMessage&) = delete;
  UtilityLogMessage& operator=(const UtilityLogMessage&) = delete;
  // Passes the collected text to the logger.
  ~UtilityLogMessage();

  UtilityLogMessage& operator<<(const char* text);

  template <typename T>
  requires(!std::is_convertible_v<const T&, const char*>) UtilityLogMessage&
  operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

  // Manipulators such as std::hex.
  UtilityLogMessage& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    stream_ << manipulator;
    return *this;
  }

 private:
  const LogSite& site_;
  const int level_;
  std::ostringstream stream_;
  std::vector<LogSegment> segments_;
};

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_UTILITY_LOG_MESSAGE_H_
