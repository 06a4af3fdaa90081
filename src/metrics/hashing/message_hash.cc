// MessageHash and MessageEquals over deterministic serialization.
#include "metrics/hashing/message_hash.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <utility>

#include "absl/hash/hash.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "metrics/hashing/comparing_output_stream.h"
#include "metrics/hashing/hashing_output_stream.h"

namespace kest::games::metricsrecorder {
namespace {

using google::protobuf::MessageLite;
using google::protobuf::io::ArrayOutputStream;
using google::protobuf::io::CodedOutputStream;

constexpr size_t kHashBufferSize = kHashBlockSize;
constexpr size_t kScratchSize = 512;
constexpr size_t kStackBufferSize = 1024;

// Hashes a message too long for the stack buffer by streaming its bytes
// through the hash state that absl::Hash hands in.
struct StreamedMessage {
  const MessageLite* message;

  template <typename H>
  friend H AbslHashValue(H state, const StreamedMessage& streamed) {
    HashingOutputStream<H> stream(&state);
    SerializeDeterministically(*streamed.message, &stream);
    stream.Finish();
    return state;
  }
};

}  // namespace

bool SerializeDeterministically(const MessageLite& message,
                                google::protobuf::io::ZeroCopyOutputStream* stream) {
  CodedOutputStream coded(stream);
  coded.SetSerializationDeterministic(true);
  coded.EnableAliasing(true);
  message.SerializeWithCachedSizes(&coded);
  // Gives the unused rest of the last buffer back to the stream.
  coded.Trim();
  return !coded.HadError();
}

uint64_t MessageHash(const MessageLite& message) {
  const size_t size = message.ByteSizeLong();
  if (size == 0) return absl::Hash<absl::string_view>{}(absl::string_view());
  if (size <= kHashBufferSize) {
    char buffer[kHashBufferSize];
    ArrayOutputStream array(buffer, static_cast<int>(size));
    SerializeDeterministically(message, &array);
    return absl::Hash<absl::string_view>{}(
        absl::string_view(buffer, static_cast<size_t>(array.ByteCount())));
  }
  return absl::Hash<StreamedMessage>{}(StreamedMessage{&message});
}

bool MessageEquals(const MessageLite& a, const MessageLite& b) {
  const size_t size = a.ByteSizeLong();
  if (size != b.ByteSizeLong()) return false;
  // Protobuf serializes nothing larger, and the array stream counts in int.
  if (size > static_cast<size_t>(INT_MAX) - kScratchSize) return false;

  // [scratch for b's bytes | a's serialization]
  const size_t total = size + kScratchSize;
  char stack_buffer[kStackBufferSize];
  std::unique_ptr<char[]> heap_buffer;
  char* buffer = stack_buffer;
  if (total > kStackBufferSize) {
    heap_buffer.reset(new char[total]);
    buffer = heap_buffer.get();
  }
  char* expected = buffer + kScratchSize;
  ArrayOutputStream array(expected, static_cast<int>(size));
  // A buffer of the computed size cannot run short.
  SerializeDeterministically(a, &array);

  ComparingOutputStream comparing(
      absl::string_view(expected, static_cast<size_t>(array.ByteCount())),
      absl::MakeSpan(buffer, kScratchSize));
  const bool written = SerializeDeterministically(b, &comparing);
  return comparing.Finish() && written;
}

}  // namespace kest::games::metricsrecorder
