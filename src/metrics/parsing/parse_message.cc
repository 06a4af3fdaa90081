// ParseMessageFromBytes: the size check before the parser.
#include "metrics/parsing/parse_message.h"

#include <climits>

namespace kest::games::metricsrecorder {

bool ParseMessageFromBytes(const void* data, uint64_t size,
                           google::protobuf::MessageLite* message) {
  if (size > static_cast<uint64_t>(INT_MAX)) return false;
  if (size == 0) {
    message->Clear();
    return true;
  }
  // Bytes announced behind a null pointer cannot be read.
  if (data == nullptr) return false;
  return message->ParseFromArray(data, static_cast<int>(size));
}

}  // namespace kest::games::metricsrecorder
