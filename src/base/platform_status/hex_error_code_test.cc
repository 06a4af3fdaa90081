// Tests of the hexadecimal form of error codes.
#include "base/platform_status/hex_error_code.h"

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace tarno::util {
namespace {

TEST(WriteHexErrorCodeTest, UpperCaseUnsigned32BitWithoutLeadingZeros) {
  struct Case {
    std::int32_t code;
    std::string text;
  };
  // 1392 is 5 * 256 + 112, so 0x570 with no padding to eight digits. The negative rows show the
  // two's complement bits, and 0x7FFFFFFF is the largest positive code.
  const Case cases[] = {
      {0, "0x0"},          {234, "0xEA"},       {1392, "0x570"},
      {-1, "0xFFFFFFFF"},  {-2, "0xFFFFFFFE"},  {0x7FFFFFFF, "0x7FFFFFFF"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    WriteHexErrorCode(out, c.code);
    EXPECT_EQ(out.str(), c.text) << c.code;
  }
}

TEST(WriteHexErrorCodeTest, LeavesFillAndFlagsAsTheyWere) {
  std::ostringstream out;
  // With showbase left active during the call, the 0x prefix would appear twice.
  out << std::showbase << std::setfill('*');
  const std::ios_base::fmtflags flags = out.flags();
  WriteHexErrorCode(out, 255);
  EXPECT_EQ(out.flags(), flags);
  EXPECT_EQ(out.fill(), '*');
  // setw applies to the next output alone, so it follows the space. "*255" shows that decimal
  // output and the '*' fill survived.
  out << " " << std::setw(4) << 255;
  EXPECT_EQ(out.str(), "0xFF *255");
}

}  // namespace
}  // namespace tarno::util
