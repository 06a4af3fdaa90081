// Hash and equality of protocol-buffer messages through their deterministic
// serialization, so that messages can be parts of hash-map keys.
#ifndef KEST_METRICS_HASHING_MESSAGE_HASH_H_
#define KEST_METRICS_HASHING_MESSAGE_HASH_H_

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message_lite.h>

#include <cstdint>

namespace kest::games::metricsrecorder {

// Writes `message` into `stream` deterministically (map entries in key
// order), using the sizes cached by the caller's ByteSizeLong on it just
// before. True when the stream reported no error.
bool SerializeDeterministically(const google::protobuf::MessageLite& message,
                                google::protobuf::io::ZeroCopyOutputStream* stream);

// Abseil's hash of the message's deterministic serialization: equal for
// messages that MessageEquals holds for. Serializations up to 1024 bytes are
// hashed from a stack buffer, longer ones streamed in 1024-byte blocks; no
// allocation either way. Values change between processes (abseil's seed).
uint64_t MessageHash(const google::protobuf::MessageLite& message);

// True when both serialize deterministically to the same bytes: unknown
// fields count, and so does the order of repeated elements. A field that is
// present with its default value differs from an absent one. Allocates
// nothing for serializations up to 512 bytes and one buffer above that.
// Messages beyond the 2 GiB serialization limit compare unequal.
bool MessageEquals(const google::protobuf::MessageLite& a,
                   const google::protobuf::MessageLite& b);

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_HASHING_MESSAGE_HASH_H_
