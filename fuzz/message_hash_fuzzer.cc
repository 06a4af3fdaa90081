// MessageHash and MessageEquals over arbitrary messages: equality must agree
// with the deterministic bytes, be reflexive and symmetric, and equal
// messages must hash equally, on every buffer path.
//
// Input: one byte n, then n bytes of a first message, then a second one;
// both are parsed as record details and as record batches.
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "metrics/hashing/message_hash.h"
#include "metrics/parsing/parse_message.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"

namespace {

using kest::games::metricsrecorder::MessageEquals;
using kest::games::metricsrecorder::MessageHash;
using kest::games::metricsrecorder::ParseMessageFromBytes;
using kest::games::metricsrecorder::SerializeDeterministically;

std::string DeterministicBytes(const google::protobuf::MessageLite& message) {
  std::string bytes;
  message.ByteSizeLong();
  google::protobuf::io::StringOutputStream stream(&bytes);
  SerializeDeterministically(message, &stream);
  return bytes;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

template <typename Message>
void CheckPair(const uint8_t* a_data, size_t a_size, const uint8_t* b_data,
               size_t b_size) {
  Message a;
  Message b;
  if (!ParseMessageFromBytes(a_data, a_size, &a) ||
      !ParseMessageFromBytes(b_data, b_size, &b)) {
    return;
  }
  const Message a_copy = a;
  Check(MessageEquals(a, a));
  Check(MessageEquals(a, a_copy));
  Check(MessageHash(a) == MessageHash(a_copy));
  const bool equal = MessageEquals(a, b);
  Check(equal == MessageEquals(b, a));
  Check(equal == (DeterministicBytes(a) == DeterministicBytes(b)));
  if (equal) Check(MessageHash(a) == MessageHash(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t first_size = std::min<size_t>(data[0], size - 1);
  const uint8_t* first = data + 1;
  const uint8_t* second = first + first_size;
  const size_t second_size = size - 1 - first_size;
  CheckPair<logs_proto_kest_desktop_services::RecordDetails>(
      first, first_size, second, second_size);
  CheckPair<logs_proto_kest_desktop_services::DesktopServicesRecordBatch>(
      first, first_size, second, second_size);
  return 0;
}
