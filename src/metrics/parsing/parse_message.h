// ParseMessageFromBytes: parses a message from bytes that the host hands over
// with a 32-bit size, refusing sizes the parser cannot take.
#ifndef KEST_METRICS_PARSING_PARSE_MESSAGE_H_
#define KEST_METRICS_PARSING_PARSE_MESSAGE_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>

namespace kest::games::metricsrecorder {

// The parser counts bytes in a signed 32-bit int: a size of 2^31 or more is
// refused (false, `message` untouched) before `data` is read, instead of
// wrapping to a negative count. Size 0 parses as an empty message, and then
// `data` may be null; any other size behind a null `data` is refused.
bool ParseMessageFromBytes(const void* data, uint64_t size,
                           google::protobuf::MessageLite* message);

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_PARSING_PARSE_MESSAGE_H_
