// Tests of the built-in error spaces, the registry, the error-space payload
// and statuses made and re-messaged in a space.
#include "base/status/error_space.h"

#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/types/optional.h"
#include "base/proto/error_space_payload.pb.h"
#include "base/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/subprocess.h"

namespace util {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// The name is 19 bytes long, a length the payload cases below write by hand as 0x13, so renaming
// the space means changing them too.
constexpr char kTestSpaceName[] = "kest.test.TestSpace";

// 0 OK, 1 NOT_FOUND, every other code INTERNAL.
class TestSpace final : public ErrorSpace {
 public:
  absl::string_view SpaceName() const override { return kTestSpaceName; }
  std::string String(int code) const override {
    return "test code " + std::to_string(code);
  }
  absl::StatusCode CanonicalCode(int code) const override {
    if (code == 0) return absl::StatusCode::kOk;
    return code == 1 ? absl::StatusCode::kNotFound
                     : absl::StatusCode::kInternal;
  }
};

// The function-local static is built at the first call, so start-up registration can use it at
// once. Tests compare the returned address, so a second instance would not match.
const ErrorSpace* GetTestSpace() {
  static const TestSpace space;
  return &space;
}

// This runs while globals are initialised, ahead of `main`, so the tests find the space in
// whatever order they run.
[[maybe_unused]] const bool kTestSpaceRegistered =
    RegisterErrorSpace(&GetTestSpace);

// A space that is never registered.
class LoneSpace final : public ErrorSpace {
 public:
  absl::string_view SpaceName() const override { return "kest.test.Lone"; }
  std::string String(int) const override { return "lone"; }
  absl::StatusCode CanonicalCode(int code) const override {
    return code == 0 ? absl::StatusCode::kOk : absl::StatusCode::kAborted;
  }
};

// The text for a missing payload cannot be taken for a payload written here, since those begin
// with the tag byte 0x08.
std::string PayloadBytes(const absl::Status& status) {
  absl::optional<absl::Cord> payload =
      status.GetPayload(kErrorSpacePayloadTypeUrl);
  return payload.has_value() ? std::string(*payload) : "<none>";
}

TEST(ErrorSpaceTest, PayloadTypeUrlIsAnyUrlOfTheMessage) {
  EXPECT_EQ(kErrorSpacePayloadTypeUrl.size(), 42u);
  // The name comes from the generated descriptor, so renaming the message or its package without
  // changing the constant fails here.
  EXPECT_EQ(
      kErrorSpacePayloadTypeUrl,
      "type.googleapis.com/" + ErrorSpacePayload::descriptor()->full_name());
}

struct SpaceTextCase {
  int code;
  std::string generic_text;
  absl::StatusCode generic_canonical;
  std::string unknown_text;
  absl::StatusCode unknown_canonical;
};

TEST(ErrorSpaceTest, BuiltInSpacesTextAndCanonicalCodes) {
  // Codes 1, 5 and 16 are canonical, so the generic space names them; 17 and -3 are not and print
  // as plain numbers, while 20 prints as UNKNOWN. The unknown space recognises 0 alone and puts
  // the other numbers in its text.
  const SpaceTextCase cases[] = {
      {0, "OK", absl::StatusCode::kOk, "OK", absl::StatusCode::kOk},
      {1, "CANCELLED", absl::StatusCode::kCancelled, "UNKNOWN (code=1)",
       absl::StatusCode::kUnknown},
      {5, "NOT_FOUND", absl::StatusCode::kNotFound, "UNKNOWN (code=5)",
       absl::StatusCode::kUnknown},
      {16, "UNAUTHENTICATED", absl::StatusCode::kUnauthenticated,
       "UNKNOWN (code=16)", absl::StatusCode::kUnknown},
      {17, "17", absl::StatusCode::kUnknown, "UNKNOWN (code=17)",
       absl::StatusCode::kUnknown},
      {20, "UNKNOWN", absl::StatusCode::kUnknown, "UNKNOWN (code=20)",
       absl::StatusCode::kUnknown},
      {-3, "-3", absl::StatusCode::kUnknown, "UNKNOWN (code=-3)",
       absl::StatusCode::kUnknown},
  };
  const ErrorSpace& generic = *GenericErrorSpace();
  const ErrorSpace& unknown = *UnknownErrorSpace();
  EXPECT_EQ(generic.SpaceName(), "generic");
  EXPECT_EQ(unknown.SpaceName(), "UnknownErrorSpace");
  for (const SpaceTextCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(generic.String(c.code), c.generic_text);
    EXPECT_EQ(generic.CanonicalCode(c.code), c.generic_canonical);
    EXPECT_EQ(unknown.String(c.code), c.unknown_text);
    EXPECT_EQ(unknown.CanonicalCode(c.code), c.unknown_canonical);
  }
}

TEST(ErrorSpaceTest, FindsRegisteredAndBuiltInSpaces) {
  EXPECT_EQ(FindErrorSpace("generic"), GenericErrorSpace());
  EXPECT_EQ(FindErrorSpace("UnknownErrorSpace"), UnknownErrorSpace());
  EXPECT_EQ(FindErrorSpace(kTestSpaceName), GetTestSpace());
  EXPECT_EQ(FindErrorSpace("kest.test.Lone"), nullptr);
  EXPECT_EQ(FindErrorSpace(""), nullptr);
}

// The one-time build of the name map needs a fresh process.
TEST(ErrorSpaceTest, RegistryBuildsNameMapOnFirstLookup) {
  // An earlier lookup in this process would have built the map already; the child starts without
  // one and prints its lookups in order.
  kest::testing::SubprocessResult result =
      kest::testing::RunSubprocess({KEST_ERROR_SPACE_REGISTRY_CHILD}, {});
  // The exit code has a meaning just when the child ended normally, so a killed child stops the
  // test here.
  ASSERT_TRUE(result.exited) << result.stderr_text;
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  EXPECT_EQ(result.stdout_text,
            "before generic=builtin-generic\n"
            "first-lookup dup=second\n"  // same name twice: the second wins
            "built generic=builtin-generic\n"  // "generic" registration ignored
            "built UnknownErrorSpace=builtin-unknown\n"
            "late dup=second\n"    // a late duplicate is never found
            "late new=new-late\n"  // a late new name is
            "late generic=builtin-generic\n"
            "late missing=null\n");
}

struct MakeCase {
  const char* name;
  const ErrorSpace* space;
  int code;
  absl::StatusCode expected_code;
  std::string expected_payload;
};

TEST(ErrorSpaceTest, MakeErrorSpaceStatusWritesPayload) {
  const std::string name = kTestSpaceName;
  // 0x12 is the protobuf tag of field 2 with a length-delimited value (2 * 8 + 2 = 18), and 0x13
  // is the name's length, 19.
  const std::string name_part = std::string("\x12\x13", 2) + name;
  // 0x08 tags field 1 as a varint. Code 300 is 2 * 128 + 44, so the low seven bits, 0x2c, go first
  // with the continuation bit set, as 0xac, and then 0x02. Code -1 is taken as 32 one bits: four
  // bytes of 0xff carry 28 of them and 0x0f the last four. The generic space writes no payload,
  // since the status's own code says it all.
  const MakeCase cases[] = {
      {"code 0 is OK", GetTestSpace(), 0, absl::StatusCode::kOk, "<none>"},
      {"code 1", GetTestSpace(), 1, absl::StatusCode::kNotFound,
       std::string("\x08\x01", 2) + name_part},
      {"code 300", GetTestSpace(), 300, absl::StatusCode::kInternal,
       std::string("\x08\xac\x02", 3) + name_part},
      {"negative code takes 5 bytes", GetTestSpace(), -1,
       absl::StatusCode::kInternal,
       std::string("\x08\xff\xff\xff\xff\x0f", 6) + name_part},
      {"generic space", GenericErrorSpace(), 5, absl::StatusCode::kNotFound,
       "<none>"},
  };
  for (const MakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    absl::Status status = MakeErrorSpaceStatus(*c.space, c.code, "message");
    EXPECT_EQ(status.code(), c.expected_code);
    EXPECT_EQ(PayloadBytes(status), c.expected_payload);
    EXPECT_EQ(status.message(), status.ok() ? "" : "message");
    EXPECT_EQ(GetSourceLocations(status).size(), status.ok() ? 0u : 1u);
  }
}

// Negative codes are left out because protobuf writes a negative int32 as ten bytes, while the
// encoder tested here writes five.
TEST(ErrorSpaceTest, PayloadBytesMatchGeneratedMessageForNonNegativeCodes) {
  // 127 is the last one-byte varint and 128 the first of two bytes; 0x7fffffff is the largest int
  // and needs five.
  for (int code : {1, 127, 128, 300, 0x7fffffff}) {
    ErrorSpacePayload message;
    message.set_code(code);
    message.set_space(kTestSpaceName);
    absl::Status status = MakeErrorSpaceStatus(*GetTestSpace(), code, "m");
    EXPECT_EQ(PayloadBytes(status), message.SerializeAsString()) << code;
  }
}

TEST(ErrorSpaceTest, GetErrorSpaceAndCode) {
  absl::Status unregistered = absl::InternalError("x");
  // The bytes hold code 7 and the three-byte name "abc". The literal is split because "\x03abc"
  // would be read as one long hex escape.
  unregistered.SetPayload(kErrorSpacePayloadTypeUrl,
                          absl::Cord(std::string("\x08\x07\x12\x03"
                                                 "abc",
                                                 7)));
  absl::Status malformed = absl::InternalError("x");
  malformed.SetPayload(kErrorSpacePayloadTypeUrl, absl::Cord("\x08"));

  struct Case {
    const char* name;
    absl::Status status;
    const ErrorSpace* space;
    int code;
  };
  // An unregistered name still yields the payload's code, 7, under the unknown space. With an
  // unreadable payload or none, the canonical code is used under the generic space: INTERNAL is
  // 13, NOT_FOUND 5 and ABORTED 10.
  const Case cases[] = {
      {"in a space", MakeErrorSpaceStatus(*GetTestSpace(), 42, "m"),
       GetTestSpace(), 42},
      {"unregistered space", unregistered, UnknownErrorSpace(), 7},
      {"malformed payload", malformed, GenericErrorSpace(), 13},
      {"plain failure", absl::NotFoundError("m"), GenericErrorSpace(), 5},
      {"compact failure", absl::Status(absl::StatusCode::kAborted, ""),
       GenericErrorSpace(), 10},
      {"ok", absl::OkStatus(), GenericErrorSpace(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [space, code] = GetErrorSpaceAndCode(c.status);
    EXPECT_EQ(space, c.space);
    EXPECT_EQ(code, c.code);
  }
}

TEST(ErrorSpaceTest, AttachErrorSpacePayloadSkipsGenericAndOk) {
  absl::Status ok = absl::OkStatus();
  AttachErrorSpacePayload(*GetTestSpace(), 1, &ok);
  EXPECT_TRUE(ok.ok());
  absl::Status generic = absl::InternalError("x");
  // A status without a payload is read as being in the generic space, so none is written for it.
  AttachErrorSpacePayload(*GenericErrorSpace(), 1, &generic);
  EXPECT_EQ(PayloadBytes(generic), "<none>");
  absl::Status failure = absl::InternalError("x");
  AttachErrorSpacePayload(*GetTestSpace(), 1, &failure);
  EXPECT_EQ(GetErrorSpaceAndCode(failure).first, GetTestSpace());
}

struct ParseCase {
  const char* name;
  std::string bytes;
  absl::optional<std::pair<std::string, int>> expected;
};

TEST(ErrorSpaceTest, ParseErrorSpacePayload) {
  using Fields = std::pair<std::string, int>;
  // Both fields are required, in either order, and the last value of a repeated field counts. A
  // code may use more bytes than it needs, up to five: 0x85 0x80 0x00 is 5 + 0 + 0. Four bytes
  // carry 28 bits, so the fifth may add four more; 0x0f passes and 0x10 would set bit 32. A sixth
  // byte fails even when it adds nothing.
  const ParseCase cases[] = {
      {"code then name", std::string("\x08\x05\x12\x02xy", 6), Fields{"xy", 5}},
      {"name then code", std::string("\x12\x02xy\x08\x05", 6), Fields{"xy", 5}},
      {"empty name", std::string("\x08\x05\x12\x00", 4), Fields{"", 5}},
      {"later fields replace earlier",
       std::string("\x08\x01\x12\x01"
                   "a\x08\x02\x12\x01"
                   "b",
                   10),
       Fields{"b", 2}},
      {"five-byte code", std::string("\x08\xff\xff\xff\xff\x0f\x12\x01z", 9),
       Fields{"z", -1}},
      {"overlong but within five bytes",
       std::string("\x08\x85\x80\x00\x12\x00", 6), Fields{"", 5}},
      {"empty", "", absl::nullopt},
      {"code only", std::string("\x08\x05", 2), absl::nullopt},
      {"name only", std::string("\x12\x02xy", 4), absl::nullopt},
      {"other field", std::string("\x08\x05\x12\x02xy\x18\x01", 8),
       absl::nullopt},
      {"six-byte varint",
       std::string("\x08\x80\x80\x80\x80\x80\x00\x12\x00", 9), absl::nullopt},
      {"fifth byte above 15",
       std::string("\x08\xff\xff\xff\xff\x10\x12\x00", 8), absl::nullopt},
      {"varint past the end", std::string("\x08\x85", 2), absl::nullopt},
      {"name longer than the rest", std::string("\x08\x05\x12\x05xy", 6),
       absl::nullopt},
      {"tag without value", std::string("\x08\x05\x12", 3), absl::nullopt},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    absl::optional<ErrorSpacePayloadFields> fields =
        ParseErrorSpacePayload(absl::Cord(c.bytes));
    // ASSERT ends the test at the first disagreement, so `c.expected` can be read below whenever
    // `fields` has a value.
    ASSERT_EQ(fields.has_value(), c.expected.has_value());
    if (fields.has_value()) {
      EXPECT_EQ(fields->space, c.expected->first);
      EXPECT_EQ(fields->code, c.expected->second);
    }
  }
}

TEST(ErrorSpaceTest, ParsesPayloadHeldInPieces) {
  absl::Cord cord;
  cord.Append(std::string("\x08\x05\x12", 3));
  cord.Append(std::string("\x02x", 2));
  cord.Append("y");
  EXPECT_THAT(
      ParseErrorSpacePayload(cord),
      Optional(::testing::Field(&ErrorSpacePayloadFields::space, "xy")));
}

TEST(ErrorSpaceTest, StatusWithMessageKeepsCodeSpacePayloadsAndLocations) {
  absl::Status status = MakeErrorSpaceStatus(*GetTestSpace(), 1, "old",
                                             absl::SourceLocation(10, "a.cc"));
  AddSourceLocation(&status, absl::SourceLocation(20, "b.cc"));
  status.SetPayload("example/extra", absl::Cord("extra"));

  absl::Status result = StatusWithMessage(status, "new");
  EXPECT_EQ(result.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(result.message(), "new");
  EXPECT_EQ(GetErrorSpaceAndCode(result), std::make_pair(GetTestSpace(), 1));
  EXPECT_EQ(result.GetPayload("example/extra"), absl::Cord("extra"));
  // SourceLocation has no equality operator and holds its file name as a pointer, so entries are
  // compared as text and number.
  std::vector<std::pair<std::string, int>> locations;
  for (const absl::SourceLocation& l : GetSourceLocations(result)) {
    locations.emplace_back(l.file_name(), static_cast<int>(l.line()));
  }
  // ElementsAre wants exactly these two in this order, so re-messaging must not add a location of
  // its own.
  EXPECT_THAT(locations, ElementsAre(std::make_pair("a.cc", 10),
                                     std::make_pair("b.cc", 20)));
}

TEST(ErrorSpaceTest, StatusWithMessageKeepsCanonicalCodeAsItIs) {
  // The test space would map code 1 to NOT_FOUND; the status says INTERNAL.
  absl::Status status = absl::InternalError("old");
  AttachErrorSpacePayload(*GetTestSpace(), 1, &status);
  absl::Status result = StatusWithMessage(status, "new");
  // Keeping INTERNAL shows that the code is copied, not worked out again from the space.
  EXPECT_EQ(result.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(GetErrorSpaceAndCode(result).second, 1);
}

TEST(ErrorSpaceTest, StatusWithMessageKeepsNameOfUnregisteredSpace) {
  static const LoneSpace lone;
  absl::Status status = MakeErrorSpaceStatus(lone, 3, "old");
  absl::Status result = StatusWithMessage(status, "new");
  EXPECT_EQ(result.code(), absl::StatusCode::kAborted);
  // Looking the space up would yield the unknown space and hide the name, so the payload bytes are
  // compared instead.
  EXPECT_EQ(PayloadBytes(result), PayloadBytes(status));
}

TEST(ErrorSpaceTest, StatusWithMessageOnOkAndMovedFrom) {
  EXPECT_TRUE(StatusWithMessage(absl::OkStatus(), "x").ok());
  absl::Status source = absl::NotFoundError("m");
  // `taken` is there to leave `source` moved-from, a state abseil reports as INTERNAL; the result
  // keeps that code under the new message.
  absl::Status taken = std::move(source);
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from text is the point.
  absl::Status result = StatusWithMessage(source, "x");
  EXPECT_EQ(result.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(result.message(), "x");
}

}  // namespace
}  // namespace util
