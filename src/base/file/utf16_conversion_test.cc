// Tests of the strict and lenient UTF-8/UTF-16 conversions.
#include "base/file/utf16_conversion.h"

#include <string>

#include "gtest/gtest.h"

namespace tarno::util {
namespace {

TEST(Utf16ConversionTest, WidenAndNarrowRoundTrip) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  const Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
  };
  for (const Case& c : cases) {
    std::u16string wide = u"stale";
    EXPECT_TRUE(Widen(c.utf8, &wide, /*lenient=*/false)) << c.utf8;
    EXPECT_EQ(wide, c.wide) << c.utf8;
    std::string utf8 = "stale";
    EXPECT_TRUE(Narrow(c.wide, &utf8, /*lenient=*/false)) << c.utf8;
    EXPECT_EQ(utf8, c.utf8);
  }
}

TEST(Utf16ConversionTest, InvalidInputFailsUnlessLenient) {
  const std::string invalid[] = {
      "a\xC3",          // truncated sequence
      "\xC0\xAF",       // overlong
      "\xED\xA0\x80",   // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
  };
  for (const std::string& utf8 : invalid) {
    std::u16string wide;
    EXPECT_FALSE(Widen(utf8, &wide, /*lenient=*/false)) << utf8;
    // How many replacements a bad sequence gives is the converter's choice.
    EXPECT_TRUE(Widen(utf8, &wide, /*lenient=*/true)) << utf8;
    EXPECT_NE(wide.find(u'\uFFFD'), std::u16string::npos) << utf8;
  }

  const std::u16string unpaired = u"x\xD800y";
  std::string utf8;
  EXPECT_FALSE(Narrow(unpaired, &utf8, /*lenient=*/false));
  EXPECT_TRUE(Narrow(unpaired, &utf8, /*lenient=*/true));
  EXPECT_EQ(utf8, "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace tarno::util
