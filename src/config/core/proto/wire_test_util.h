// Hex helpers shared by the schema tests: golden bytes are written as hex.
#ifndef KEST_CONFIG_CORE_PROTO_WIRE_TEST_UTIL_H_
#define KEST_CONFIG_CORE_PROTO_WIRE_TEST_UTIL_H_

#include <functional>
#include <string>

#include "absl/strings/escaping.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/message_lite.h"

namespace experiments::testing {

inline std::string Hex(const std::string& bytes) {
  return absl::BytesToHexString(bytes);
}

inline std::string Bytes(const std::string& hex) {
  return absl::HexStringToBytes(hex);
}

inline std::string HexOf(const google::protobuf::MessageLite& message) {
  return Hex(message.SerializeAsString());
}

// Maps ordered by key, as a deterministic serialization writes them.
inline std::string DeterministicHexOf(
    const google::protobuf::MessageLite& message) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream out(&stream);
    out.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&out);
  }
  return Hex(bytes);
}

// One row of a golden-bytes table: what is encoded, how, and the hex
// expected.
struct EncodingCase {
  const char* what;
  std::function<std::string()> hex;
  const char* expected;
};

}  // namespace experiments::testing

#endif  // KEST_CONFIG_CORE_PROTO_WIRE_TEST_UTIL_H_
