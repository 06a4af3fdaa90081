// Tests of the buffer flags' registration and the hot/cold hint's flag text.
#include <string>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "base/coding/hot_cold_hint.h"
#include "gtest/gtest.h"

namespace {

// Looks the flags up by name through the flag registry, so the file that defines them must be
// linked in although nothing here refers to it. The second test calls the hint's parse and unparse
// functions directly, without going through a flag.
TEST(DataBufferFlagsTest, RegisteredWithTheirDefaults) {
  const absl::CommandLineFlag* hint =
      absl::FindCommandLineFlag("databuffer_hotcold_hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->DefaultValue(), "255");

  const absl::CommandLineFlag* threshold =
      absl::FindCommandLineFlag("databuffer_copy_threshold_percent");
  ASSERT_NE(threshold, nullptr);
  EXPECT_TRUE(threshold->IsOfType<int64_t>());
  EXPECT_EQ(threshold->DefaultValue(), "75");
  EXPECT_EQ(threshold->Help(),
            "Copy rather than share DataBufferBlocks that are using (sharing) "
            "less than this percent of capacity.");
}

TEST(HotColdHintTest, ParsesDecimalValuesUpTo255) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // Leading zeros are accepted and still read as decimal, while signs, spaces, a hex prefix and
  // empty text are refused. The last case is too large even for 32 bits, so it must not wrap into
  // range.
  const Case kCases[] = {
      {"0", true, 0},    {"7", true, 7},     {"255", true, 255},
      {"0255", true, 255}, {"256", false, 0}, {"-1", false, 0},
      {"+5", false, 0},  {" 5", false, 0},   {"0x10", false, 0},
      {"", false, 0},    {"99999999999", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // No accepted case yields 42, so finding it afterwards shows that a failed parse left the hint
    // alone.
    HotColdHint hint{42};
    std::string error;
    EXPECT_EQ(AbslParseFlag(c.text, &hint, &error), c.ok);
    EXPECT_EQ(hint.value, c.ok ? c.value : 42);
    EXPECT_EQ(error.empty(), c.ok);
  }
  EXPECT_EQ(AbslUnparseFlag(HotColdHint{255}), "255");
  EXPECT_EQ(AbslUnparseFlag(HotColdHint{0}), "0");
}

}  // namespace
