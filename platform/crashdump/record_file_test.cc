// The strict reading of the database's own records.
#include "platform/crashdump/record_file.h"

#include <string>

#include "gtest/gtest.h"

namespace crashpad {
namespace {

// Checks that records survive writing and reading, that damaged text is refused as a whole, and
// that UUIDs have the expected text form. Most damaged reports are this one text with a single
// change, so a refusal can be traced to that change.
constexpr char kPendingRecord[] =
    "kest-crashdump-report 1\n"
    "state=pending\n"
    "id=\n"
    "creation_time=1715000000\n"
    "uploaded=0\n"
    "last_upload_attempt_time=0\n"
    "upload_attempts=0\n";

// Every field is given a value other than its default, so one that is lost in writing or reading
// shows up.
TEST(RecordFileTest, ReportRoundTrip) {
  ReportRecord record;
  record.state = ReportState::kCompleted;
  record.id = "server-17";
  record.creation_time = 1714979289;
  record.uploaded = true;
  record.last_upload_attempt_time = 1714979300;
  record.upload_attempts = 3;
  std::optional<ReportRecord> back = ParseReport(SerializeReport(record));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->state, ReportState::kCompleted);
  EXPECT_EQ(back->id, "server-17");
  EXPECT_EQ(back->creation_time, 1714979289);
  EXPECT_TRUE(back->uploaded);
  EXPECT_EQ(back->last_upload_attempt_time, 1714979300);
  EXPECT_EQ(back->upload_attempts, 3);
  // Shows that the text the damage cases start from is itself accepted, empty id included; without
  // this their refusals would prove little.
  EXPECT_TRUE(ParseReport(kPendingRecord));
}

TEST(RecordFileTest, DamagedReportsAreRefused) {
  const std::string good = kPendingRecord;
  // Changes the first match only. If the pattern is not found, replace throws, so a stale pattern
  // cannot quietly leave the text undamaged.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Several cases sit just past a limit: 2147483648 is one above the int32_t maximum and 1025
  // characters one above the longest id. The creation time of twenty nines passes the 20-digit
  // length check and must be caught by the overflow check.
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),  // last line unterminated
      replaced("kest-crashdump-report 1", "kest-crashdump-report 2"),
      replaced("state=pending", "state=lost"),
      replaced("uploaded=0", "uploaded=yes"),
      replaced("upload_attempts=0", "upload_attempts=2147483648"),
      replaced("upload_attempts=0", "upload_attempts=-1"),
      replaced("creation_time=1715000000", "creation_time=01715000000"),
      replaced("creation_time=1715000000", "creation_time=99999999999999999999"),
      replaced("id=", "id=a\tb"),
      replaced("id=\n", ""),                   // a field missing
      good + "id=x\n",                         // a field twice
      good + "extra=1\n",                      // an unknown field
      good + "no equals sign\n",
      replaced("id=", "id=" + std::string(1025, 'x')),
      good + std::string(kMaxRecordSize, '\n'),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ParseReport(text)) << text;
  }
}

TEST(RecordFileTest, SettingsRoundTripAndDamage) {
  SettingsRecord record;
  ASSERT_TRUE(record.client_id.InitializeFromString(
      "0123abcd-4567-89ef-0011-223344556677"));
  record.uploads_enabled = true;
  std::string text = SerializeSettings(record);
  // The exact text pins the stored format, key order included; a round trip alone would not notice
  // a change made to both writer and parser.
  EXPECT_EQ(text,
            "kest-crashdump-settings 1\n"
            "client_id=0123abcd-4567-89ef-0011-223344556677\n"
            "uploads_enabled=1\n");
  std::optional<SettingsRecord> back = ParseSettings(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->client_id, record.client_id);
  EXPECT_TRUE(back->uploads_enabled);
  // The last group is one digit short here. The next case keeps the full length but has a plus
  // sign for a hyphen, so the separators must be checked as well.
  EXPECT_FALSE(ParseSettings(
      "kest-crashdump-settings 1\nclient_id=0123abcd-4567-89ef-0011-22334455667\n"
      "uploads_enabled=1\n"));
  EXPECT_FALSE(ParseSettings(
      "kest-crashdump-settings 1\nclient_id=0123abcd+4567-89ef-0011-223344556677\n"
      "uploads_enabled=1\n"));
}

TEST(UuidTest, NewIdsAreVersion4AndTextIsLowercase) {
  UUID uuid;
  ASSERT_TRUE(uuid.InitializeWithNew());
  std::string text = uuid.ToString();
  ASSERT_EQ(text.size(), 36u);
  // Index 14 is the first digit of the third group, which holds the version. Index 19 starts the
  // fourth group, whose top two bits are 10 in a standard UUID, leaving 8, 9, a or b.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  UUID parsed;
  ASSERT_TRUE(parsed.InitializeFromString("ABCDEF01-2345-6789-ABCD-EF0123456789"));
  EXPECT_EQ(parsed.ToString(), "abcdef01-2345-6789-abcd-ef0123456789");
  EXPECT_EQ(UUID().ToString(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace crashpad
