// Tests of the status payload printer: error-space payloads, message sets and
// generated messages, and its use by abseil's own status text.
#include "base/status/status_payload_printer.h"

#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/types/optional.h"
#include "base/proto/error_space_payload.pb.h"
#include "base/proto/message_set_payload.pb.h"
#include "base/status/error_space.h"
#include "google/protobuf/duration.pb.h"
#include "gtest/gtest.h"

namespace util {
namespace {

// Runs PrintStatusPayload over serialized payloads and compares the text, or its absence, with
// what each case expects. The byte helpers build well-formed messages, while malformed input is
// written into the table as raw bytes. The last test reaches the printer through
// absl::Status::ToString instead, so it passes only if the printer was installed before the tests
// ran; nothing here installs it.
std::string ErrorSpaceBytes(int code, const std::string& space) {
  ErrorSpacePayload payload;
  payload.set_code(code);
  payload.set_space(space);
  return payload.SerializeAsString();
}

// Both fields are non-zero because proto3 text leaves out fields at their default; the expected
// text is therefore "seconds: 5 nanos: 7".
std::string DurationBytes() {
  google::protobuf::Duration duration;
  duration.set_seconds(5);
  duration.set_nanos(7);
  return duration.SerializeAsString();
}

struct PrintCase {
  const char* name;
  std::string type_url;
  std::string bytes;
  // nullopt means the payload cannot be printed, which differs from printing as empty text: the
  // empty message set expects "".
  absl::optional<std::string> expected;
};

TEST(StatusPayloadPrinterTest, PrintsByTypeUrl) {
  // An unregistered space falls back to UnknownErrorSpace but keeps its code, as with 7. The type
  // URL decides the form, not the bytes: "example.com/x/util.ErrorSpacePayload" names the same
  // message as the error-space URL, yet prints its fields instead of "<space>::<code>". That case
  // also has two slashes, so the message name is what follows the last one.
  const PrintCase cases[] = {
      {"error space, built-in", std::string(kErrorSpacePayloadTypeUrl),
       ErrorSpaceBytes(5, "UnknownErrorSpace"),
       "UnknownErrorSpace::UNKNOWN (code=5)"},
      {"error space, not registered", std::string(kErrorSpacePayloadTypeUrl),
       ErrorSpaceBytes(7, "kest.test.Nowhere"),
       "UnknownErrorSpace::UNKNOWN (code=7)"},
      {"error space, generic", std::string(kErrorSpacePayloadTypeUrl),
       ErrorSpaceBytes(17, "generic"), "generic::17"},
      {"error space, malformed", std::string(kErrorSpacePayloadTypeUrl), "\x08",
       absl::nullopt},
      {"empty message set", std::string(kMessageSetPayloadTypeUrl), "", ""},
      // One item: type id 12345 holding a message whose field 1 is 150.
      {"message set item", std::string(kMessageSetPayloadTypeUrl),
       std::string("\x0b\x10\xb9\x60\x1a\x03\x08\x96\x01\x0c", 10),
       "12345 { 1: 150 }"},
      {"malformed message set", std::string(kMessageSetPayloadTypeUrl), "\xff",
       absl::nullopt},
      {"generated message", "type.googleapis.com/google.protobuf.Duration",
       DurationBytes(), "seconds: 5 nanos: 7"},
      {"generated message, other prefix",
       "example.com/x/util.ErrorSpacePayload", ErrorSpaceBytes(3, "x"),
       "code: 3 space: \"x\""},
      {"generated message, bad bytes",
       "type.googleapis.com/google.protobuf.Duration", "\xff", absl::nullopt},
      {"unknown message", "type.googleapis.com/kest.NoSuchMessage", "",
       absl::nullopt},
      {"no slash", "google.protobuf.Duration", DurationBytes(), absl::nullopt},
      {"slash at the end", "type.googleapis.com/", "", absl::nullopt},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrintStatusPayload(c.type_url, absl::Cord(c.bytes)), c.expected);
  }
}

TEST(StatusPayloadPrinterTest, AbseilStatusTextUsesThePrinter) {
  absl::Status status = absl::InternalError("m");
  // The payload travels as raw bytes; ToString asks the installed printer for the text between the
  // quotes, and without a printed text it would show the escaped bytes.
  status.SetPayload("type.googleapis.com/google.protobuf.Duration",
                    absl::Cord(DurationBytes()));
  EXPECT_EQ(status.ToString(),
            "INTERNAL: m [type.googleapis.com/google.protobuf.Duration="
            "'seconds: 5 nanos: 7']");
}

}  // namespace
}  // namespace util
