// Tests of the conversion of UTF-8 paths to wide Windows paths.
#include "base/file/windows_path.h"

#include <string>

#include "base/file/utf16_conversion.h"
#include "gtest/gtest.h"

namespace tarno::util {
namespace {

// Feeds paths around the 260 limit through ToWindowsPath and compares the wide result with the
// expected UTF-8 text, which this helper widens strictly. The expected side therefore relies on
// Widen, whose own behaviour has separate tests.
std::u16string Wide(const std::string& utf8) {
  std::u16string wide;
  EXPECT_TRUE(Widen(utf8, &wide, /*lenient=*/false));
  return wide;
}

TEST(ToWindowsPathTest, DrivesShortAndLongPaths) {
  // Behind the seven characters of "\\?\C:\" this makes 287, well over the limit, so only the
  // existing prefix keeps the path unchanged.
  const std::string long_tail(280, 'a');
  const std::string local_300 = "C:\\dir\\" + std::string(293, 'a');
  // "\\server\share\" has 15 characters, which leaves 285 for the tail.
  const std::string unc_300 =
      "\\\\server\\share\\" + std::string(300 - 15, 'b');
  const std::string fits = "C:\\" + std::string(256, 'c');   // 259 + 1 = 260
  const std::string too_long = fits + "c";                    // 260 + 1 > 260
  // Guards the hand-counted lengths above.
  ASSERT_EQ(local_300.size(), 300u);
  ASSERT_EQ(unc_300.size(), 300u);
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"C:", "C:\\"},
      {"z:", "z:\\"},
      {"\\\\?\\C:", "\\\\?\\C:\\"},
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},
      {"C:/dir/file.txt", "C:/dir/file.txt"},  // forward slashes stay
      {"1:", "1:"},                            // not a drive letter
      {fits, fits},
      {too_long, "\\\\?\\" + too_long},
      {local_300, "\\\\?\\" + local_300},
      {unc_300, "\\\\?\\UNC\\server\\share\\" + std::string(285, 'b')},
      {"\\\\?\\C:\\" + long_tail, "\\\\?\\C:\\" + long_tail},
  };
  for (const Case& c : cases) {
    std::u16string wide;
    EXPECT_TRUE(ToWindowsPath(c.path, &wide, kWindowsMaxPath)) << c.path;
    EXPECT_EQ(wide, Wide(c.expected)) << c.path;
  }
}

TEST(ToWindowsPathTest, InvalidUtf8Fails) {
  std::u16string wide;
  // The byte 0xFF occurs nowhere in valid UTF-8. The path is short, so it reaches Widen without a
  // prefix and fails there.
  EXPECT_FALSE(ToWindowsPath("C:\\bad\xFF", &wide, kWindowsMaxPath));
}

}  // namespace
}  // namespace tarno::util
