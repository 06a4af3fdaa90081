// tarno::internal::LogSegment: a span of a log message that holds literal text.
#ifndef KEST_BASE_UTILITY_LOGGER_LOG_SEGMENT_H_
#define KEST_BASE_UTILITY_LOGGER_LOG_SEGMENT_H_

#include <cstddef>

namespace tarno {
namespace internal {

// Byte offset and length within the message text.
struct LogSegment {
  size_t offset;
  size_t length;

  friend bool operator==(const LogSegment&, const LogSegment&) = default;
};

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_LOG_SEGMENT_H_
