// Service records and the manager's messages: round trips, and the damaged,
// cut-short or malformed forms that must not parse.
#include "platform/win32/service_record.h"

#include <string>

#include "absl/strings/str_replace.h"
#include "gtest/gtest.h"
#include "platform/win32/service_messages.h"

namespace kest::win32 {
namespace {

// Checks both text and message formats by encoding a value, parsing it back, and then damaging the
// encoded form. The record tests share this sample, whose non-ASCII name, largest 32-bit exit code
// and largest 64-bit start time exercise the limits of the format. The damage table edits the
// sample's exact serialized text, so changing a value here usually means changing the matching
// patterns there. The message test builds its own values and needs no manager or socket.
ServiceRecord SampleRecord() {
  ServiceRecord record;
  record.id = 0x0123456789abcdef;
  record.name = "Kest Ünïcode";
  record.display_name = "Shown name";
  record.binary_path = "\"/opt/kest/host\" run-as-service --x=1";
  record.service_type = 0x10;
  record.start_type = 3;
  record.error_control = 1;
  record.state = 4;
  record.controls_accepted = 0x81;
  record.exit_code = 4294967295u;
  record.check_point = 2;
  record.wait_hint = 30000;
  record.process_id = 4242;
  record.process_start_time = 18446744073709551615ull;
  record.generation = 7;
  record.delete_pending = true;
  record.history = {{2, 0, 0, 0, 1, 30000}, {4, 0x81, 0, 0, 0, 0}};
  return record;
}

TEST(ServiceRecordTest, RoundTripsAndNoCutShortFormParses) {
  const std::string text = SerializeServiceRecord(SampleRecord());
  ASSERT_EQ(ParseServiceRecord(text), SampleRecord());
  // Starts with the empty text and ends one byte short, which drops just the line feed after
  // "end".
  for (size_t size = 0; size < text.size(); ++size) {
    EXPECT_FALSE(ParseServiceRecord(text.substr(0, size))) << size;
  }
}

TEST(ServiceRecordTest, RejectsDamagedFields) {
  const std::string text = SerializeServiceRecord(SampleRecord());
  // Each pair alters one place in an otherwise valid record, so a refusal can be traced to that
  // one rule.
  const std::pair<std::string, std::string> damages[] = {
      {"service-record 1", "service-record 2"},
      {"id 0123456789abcdef", "id 0123456789ABCDEF"},
      {"id 0123456789abcdef", "id 123456789abcdef"},
      {"state 4", "state 0"},
      {"state 4", "state 8"},
      {"state 4", "state 04"},
      {"state 4", "state +4"},
      {"state 4", "state 4 "},
      {"exit 4294967295", "exit 4294967296"},
      {"delete-pending 1", "delete-pending 2"},
      {"name Kest \xc3\x9c" "n\xc3\xaf" "code", "name Kest \xc3n"},  // bad UTF-8
      {"name Kest", "name \tKest"},
      {"name Kest \xc3\x9c" "n\xc3\xaf" "code", "name "},
      {"binary \"/opt", "binary"},
      {"type 16\nstart 3", "start 3\ntype 16"},
      {"history 2 ", "history 3 "},
      {"history 2 ", "history 1 "},
      {"history 2 2,", "history 2 0,"},            // state 0
      {"history 2 2,0,0,0,1,30000", "history 2 2,0,0,0,1"},
      {"history 2 2,0,0,0,1,30000", "history 2 2,0,0,0,1,30000,1"},
      {"history 2 2,0,0,0,1,30000 ", "history 2 2,0,0,0,1,30000  "},
      {"4,129,0,0,0,0\n", "4,129,0,0,0,0 \n"},
      {"end\n", "end\nmore\n"},
      {"end\n", "end"},
  };
  for (const auto& [from, to] : damages) {
    const std::string damaged = absl::StrReplaceAll(text, {{from, to}});
    // Tells a pattern that no longer occurs in the sample from a parser that has become too
    // lenient.
    ASSERT_NE(damaged, text) << from;
    EXPECT_FALSE(ParseServiceRecord(damaged)) << to;
  }
}

TEST(ServiceMessagesTest, RoundTripAndRejectMalformed) {
  const StartMessage start{9, 0xfeedfacecafebeef, {"Name", "", "ü arg"}};
  const std::optional<std::string> encoded = EncodeStart(start);
  // Has to be an ASSERT, since the lines after it dereference the optional.
  ASSERT_TRUE(encoded);
  EXPECT_EQ(ParseStart(*encoded), start);
  for (size_t size = 0; size < encoded->size(); ++size) {
    EXPECT_FALSE(ParseStart(encoded->substr(0, size))) << size;
  }
  EXPECT_FALSE(ParseStart(*encoded + "x"));
  // The explicit length keeps the NUL and the "b" after it; built from the literal alone, the
  // string would end at "a". EncodeStart accepts it, leaving the refusal to ParseStart.
  EXPECT_FALSE(ParseStart(*EncodeStart({1, 1, {std::string("a\0b", 3)}})));
  EXPECT_FALSE(ParseStart(*EncodeStart({1, 1, {"\xff"}})));
  // A count far beyond the bytes that follow.
  std::string huge_count = *EncodeStart({1, 1, {}});
  // Offset 16 is the lowest byte of the count, after 4 bytes of magic, 4 of generation and 8 of
  // record id. The count goes from 0 to 255 with no bytes behind it.
  huge_count[16] = '\xff';
  EXPECT_FALSE(ParseStart(huge_count));
  // The argument alone is just within the limit; the 24 bytes of fields around it push the message
  // over.
  EXPECT_FALSE(EncodeStart({1, 1, {std::string(kMaxServiceMessageSize, 'a')}}));

  const ControlMessage control{14, 5, 3};
  EXPECT_EQ(ParseControl(EncodeControl(control)), control);
  EXPECT_FALSE(ParseControl(EncodeControl(control).substr(1)));
  // Two replies of 8 bytes are as long as one control of 16, so the magic alone gives them away.
  EXPECT_FALSE(ParseControl(EncodeReply(0) + EncodeReply(0)));  // wrong kind
  EXPECT_EQ(ParseReply(EncodeReply(120)), 120u);
  EXPECT_FALSE(ParseReply(EncodeControl(control)));
}

}  // namespace
}  // namespace kest::win32
