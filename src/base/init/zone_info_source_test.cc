// Tests of the time-zone data source installed at start-up.
#include "base/init/zone_info_source.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace murvo {
namespace {

using absl::time_internal::cctz::ZoneInfoSource;

// Checks the order in which VostraZoneInfoSource looks for zone data, and the reader it returns
// for the compiled-in zone. Some tests call it directly with a fallback of their own; this one
// finds nothing, which pushes the lookup on to the critical zones. Others go through
// absl::LoadTimeZone, which reaches the same function through the factory installed at start-up.
std::unique_ptr<ZoneInfoSource> FindNothing(const std::string&) {
  return nullptr;
}

TEST(ZoneInfoSourceTest, UnknownZoneIsAskedForAsGmt) {
  std::vector<std::string> asked;
  VostraZoneInfoSource("Etc/Unknown", [&](const std::string& name) {
    asked.push_back(name);
    return nullptr;
  });
  EXPECT_EQ(asked, std::vector<std::string>{"Etc/GMT"});
}

TEST(ZoneInfoSourceTest, UnknownZoneLoadsAsGmt) {
  absl::TimeZone zone;
  ASSERT_TRUE(absl::LoadTimeZone("Etc/Unknown", &zone));
  const absl::TimeZone::CivilInfo info =
      zone.At(absl::FromUnixSeconds(1600000000));
  EXPECT_EQ(info.offset, 0);
  EXPECT_STREQ(info.zone_abbr, "GMT");
}

TEST(ZoneInfoSourceTest, CriticalZoneWhenTheFallbackFindsNothing) {
  struct Case {
    const char* name;
    bool found;
  };
  // "mem:" is stripped only for the embedded zones, which are empty, so the critical lookup still
  // sees the prefix and fails. "Etc/Unknown" turns into "Etc/GMT", which is not a critical zone
  // either.
  const Case cases[] = {
      {"America/Los_Angeles", true},
      {"crit:America/Los_Angeles", true},
      {"mem:America/Los_Angeles", false},
      {"America/New_York", false},
      {"Etc/Unknown", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VostraZoneInfoSource(c.name, &FindNothing) != nullptr, c.found)
        << c.name;
  }
}

TEST(ZoneInfoSourceTest, FallbackWinsOverTheCriticalZone) {
  class EmptySource : public ZoneInfoSource {
   public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    int Skip(std::size_t) override { return -1; }
  };
  ZoneInfoSource* given = nullptr;
  std::unique_ptr<ZoneInfoSource> source = VostraZoneInfoSource(
      "America/Los_Angeles",
      [&](const std::string&) -> std::unique_ptr<ZoneInfoSource> {
        auto fallback_source = std::make_unique<EmptySource>();
        // The raw address is noted before ownership moves out, so the test can tell that this very
        // object came back.
        given = fallback_source.get();
        return fallback_source;
      });
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(source.get(), given);
}

TEST(ZoneInfoSourceTest, CriticalReaderReadsSkipsAndHasNoVersion) {
  std::unique_ptr<ZoneInfoSource> source =
      VostraZoneInfoSource("America/Los_Angeles", &FindNothing);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Version(), "");
  char magic[5];
  ASSERT_EQ(source->Read(magic, sizeof(magic)), sizeof(magic));
  EXPECT_EQ(std::string(magic, sizeof(magic)), "TZif2");
  // After the 5 bytes read, skipping 2844 puts the offset at 2849 of 2852. The next read is cut to
  // the 3 bytes left, and the one after gives 0.
  EXPECT_EQ(source->Skip(2852 - 5 - 3), 0);
  char tail[10];
  EXPECT_EQ(source->Read(tail, sizeof(tail)), 3u);
  EXPECT_EQ(source->Read(tail, sizeof(tail)), 0u);
  // At the end a skip of one byte fails, while a skip of zero still succeeds.
  EXPECT_EQ(source->Skip(1), -1);
  EXPECT_EQ(source->Skip(0), 0);
}

// With no zone file of that name, abseil's loader finds nothing and the
// compiled-in data is used; it must describe the real zone.
TEST(ZoneInfoSourceTest, CriticalDataLoadsThroughAbseil) {
  absl::TimeZone zone;
  ASSERT_TRUE(absl::LoadTimeZone("crit:America/Los_Angeles", &zone));
  // Midnight UTC on 15 January is 16:00 the day before in Los Angeles, in standard time; the July
  // date falls in daylight time.
  EXPECT_EQ(zone.At(absl::FromCivil(absl::CivilDay(2021, 1, 15), absl::UTCTimeZone()))
                .offset,
            -8 * 3600);
  EXPECT_EQ(zone.At(absl::FromCivil(absl::CivilDay(2021, 7, 15), absl::UTCTimeZone()))
                .offset,
            -7 * 3600);
}

}  // namespace
}  // namespace murvo
