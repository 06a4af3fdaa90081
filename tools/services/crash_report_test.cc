// The crash-report service's reading of uploads: minidump header and
// directory checks on hand-built dumps, the parts' bounds, and the report.
#include "tools/services/crash_report.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/services/minidump_summary.h"
#include "tools/services/testing_minidump.h"

namespace kest::services {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::BuildMinidump;
using testing::Put32;

// Overwrites the 32-bit value at `offset`.
std::string With32(std::string dump, size_t offset, uint32_t value) {
  // The dump is taken by value, so the shared good dump stays intact. Four bytes replace four,
  // which keeps the length and every later offset.
  std::string bytes;
  Put32(bytes, value);
  dump.replace(offset, 4, bytes);
  return dump;
}

// The layout the tests count on: a 32-byte header, four 12-byte directory entries up to offset 80,
// 56 bytes of the first stream up to 136 and 168 bytes of the second up to 304, the end of the
// dump.
const std::string& GoodDump() {
  static const std::string dump =
      BuildMinidump({{7, std::string(56, 's')}, {6, std::string(168, 'e')}, {0, ""}, {0, ""}});
  return dump;
}

TEST(MinidumpSummaryTest, ReadsHeaderAndDirectory) {
  absl::StatusOr<MinidumpSummary> summary = ReadMinidumpSummary(GoodDump());
  ASSERT_TRUE(summary.ok()) << summary.status();
  EXPECT_EQ(summary->time_date_stamp, 1767225600u);
  ASSERT_EQ(summary->streams.size(), 4u);
  EXPECT_EQ(summary->streams[0].type, 7u);
  EXPECT_EQ(summary->streams[0].size, 56u);
  // The first stream's data follows the directory at 32 + 48 = 80, and the second starts 56 bytes
  // later at 136.
  EXPECT_EQ(summary->streams[0].rva, 32u + 4 * 12);
  EXPECT_EQ(summary->streams[1].rva, 32u + 4 * 12 + 56);
  // Known types print a name with the number; an unknown one prints the number alone.
  EXPECT_EQ(StreamTypeText(7), "SystemInfoStream (7)");
  EXPECT_EQ(StreamTypeText(0x4b410001), "AnnotationsStream (0x4b410001)");
  EXPECT_EQ(StreamTypeText(0x47670001), "stream 0x47670001");
}

TEST(MinidumpSummaryTest, RefusesWhatAReaderWouldRefuse) {
  const std::string& good = GoodDump();
  // Each case spoils one thing in the good dump. Offset 8 holds the stream count and 12 the
  // directory offset; an entry holds its type, then the size at +4 and the data offset at +8. The
  // wrapping cases would pass a check done in 32 bits: 0xFFFFFFF0 + 168 wraps to 152, inside the
  // 304 bytes. The size of 226 ends at 80 + 226 = 306, just past the end. The cut dump loses one
  // byte of the second stream, which ends exactly at 304.
  const struct {
    const char* name;
    std::string dump;
    const char* why;
  } cases[] = {
      {"empty", "", "0 bytes, shorter than its header"},
      {"short header", good.substr(0, 31), "31 bytes, shorter than its header"},
      {"signature", With32(good, 0, 0x504D444E), "no MDMP signature"},
      {"version", With32(good, 4, 0xA794), "format version 0xa794"},
      {"directory past the end", With32(good, 8, 100), "directory of 100 streams"},
      {"huge stream count", With32(good, 8, 0xFFFFFFFF), "beyond the end"},
      {"directory offset wraps", With32(good, 12, 0xFFFFFFF8), "beyond the end"},
      {"stream past the end", With32(good, 32 + 4, 57 + 168 + 1),
       "SystemInfoStream (7) of 226 bytes"},
      {"stream offset wraps", With32(good, 32 + 12 + 8, 0xFFFFFFF0),
       "ExceptionStream (6) of 168 bytes at 4294967280 beyond the end"},
      {"duplicate stream", With32(good, 32 + 12, 7), "SystemInfoStream (7) twice"},
      {"cut data", good.substr(0, good.size() - 1), "ExceptionStream (6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<MinidumpSummary> summary = ReadMinidumpSummary(c.dump);
    // A failed assertion leaves the whole test, so the later cases do not run; the trace names the
    // case that stopped it.
    ASSERT_FALSE(summary.ok());
    EXPECT_THAT(summary.status().message(), HasSubstr(c.why));
  }
  // Unused entries repeat freely; an empty directory is a valid dump.
  EXPECT_TRUE(ReadMinidumpSummary(BuildMinidump({})).ok());
}

TEST(UploadPartsTest, BoundsPartsNamesAndSizes) {
  // Small limits that all differ, so a message naming a number shows which bound was applied.
  UploadLimits limits;
  limits.max_parts = 3;
  limits.max_name_bytes = 8;
  limits.max_field_bytes = 4;
  limits.max_file_bytes = 10;
  {
    UploadParts parts(limits);
    EXPECT_TRUE(parts.BeginPart("a", ""));
    EXPECT_TRUE(parts.Append("12"));
    // Fills the field to exactly 4 bytes, which is allowed; the limit counts the part's total over
    // all chunks, so one more byte is refused.
    EXPECT_TRUE(parts.Append("34"));
    EXPECT_FALSE(parts.Append("5"));
    EXPECT_THAT(parts.status().message(), HasSubstr("part \"a\" longer than 4 bytes"));
    EXPECT_FALSE(parts.BeginPart("b", ""));  // refused for good
  }
  {
    UploadParts parts(limits);
    EXPECT_TRUE(parts.BeginPart("dump", "d.dmp"));
    // Ten bytes pass only because the file name selects the file limit; the field limit would stop
    // at 4.
    EXPECT_TRUE(parts.Append("0123456789"));
    EXPECT_TRUE(parts.BeginPart("x", ""));
    EXPECT_TRUE(parts.BeginPart("y", ""));
    // Parts without content count as well: dump, x and y already make three.
    EXPECT_FALSE(parts.BeginPart("z", ""));
    EXPECT_THAT(parts.status().message(), HasSubstr("more than 3 parts"));
  }
  {
    UploadParts parts(limits);
    EXPECT_FALSE(parts.Append("x"));
    // A new collector is needed, as the first has already been refused and would fail any name.
    UploadParts named(limits);
    EXPECT_FALSE(named.BeginPart("123456789", ""));
    EXPECT_THAT(named.status().message(), HasSubstr("longer than 8 bytes"));
  }
}

TEST(CrashReportTest, FieldsAreAnnotationsAndTheFilePartIsTheDump) {
  // The file stands between the two fields to show that its position does not matter and that the
  // annotations keep their order.
  std::vector<UploadPart> parts = {{"prod", "", "Duskharbor"},
                                   {"upload_file_minidump", "report.dmp", GoodDump()},
                                   {"ver", "", "1.0\n"}};
  absl::StatusOr<CrashReport> report = ReadCrashReport(parts);
  ASSERT_TRUE(report.ok()) << report.status();
  // The newline in the value of "ver" comes out as an escape, so the annotation stays on one line.
  // Both unused streams are listed, even though they are empty.
  EXPECT_THAT(CrashReportLines(*report, 2, "00ff"),
              ElementsAre("crash: report 2, id 00ff: 2 annotations, minidump "
                          "\"report.dmp\" of 304 bytes, 4 streams",
                          "crash:   annotation \"prod\" = \"Duskharbor\"",
                          "crash:   annotation \"ver\" = \"1.0\\n\"",
                          "crash:   stream SystemInfoStream (7): 56 bytes",
                          "crash:   stream ExceptionStream (6): 168 bytes",
                          "crash:   stream UnusedStream (0): 0 bytes",
                          "crash:   stream UnusedStream (0): 0 bytes"));

  EXPECT_THAT(ReadCrashReport({{"prod", "", "x"}}).status().message(),
              HasSubstr("no minidump file part"));
  EXPECT_THAT(ReadCrashReport({{"a", "1.dmp", GoodDump()}, {"b", "2.dmp", GoodDump()}})
                  .status()
                  .message(),
              HasSubstr("more than one file part"));
  // The file part is found, but its 4 bytes are shorter than a header; the text is the minidump
  // reader's own, passed through.
  EXPECT_THAT(ReadCrashReport({{"a", "1.dmp", "MDMP"}}).status().message(),
              HasSubstr("minidump refused: 4 bytes"));
}

}  // namespace
}  // namespace kest::services
