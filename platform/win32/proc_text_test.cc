// The parsers of /proc texts on texts the kernel writes (command names with
// parentheses and spaces) and on damaged ones.
#include "platform/win32/proc_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kest::win32 {
namespace {

TEST(ProcTextTest, ParentAndGroupOfStat) {
  struct Case {
    std::string stat;
    bool parsed;
    pid_t parent;
    pid_t group;
  };
  const Case cases[] = {
      {"42 (cat) S 7 42 7 0", true, 7, 42},
      {"42 (a) (b) c) R 1 9 9", true, 1, 9},  // the last ')' ends the name
      {"42 (a b\n) S 3 4", true, 3, 4},
      {"2147483647 (x) S 2147483647 2147483647", true, 2147483647, 2147483647},
      {"42 (cat) S", false, 0, 0},
      {"42 (cat) S 7", false, 0, 0},
      {"42 (cat) S -1 2", false, 0, 0},
      {"42 cat S 7 42", false, 0, 0},
      // The text ends at the name: nothing may be read after its end.
      {"42 (cat)", false, 0, 0},
      // Numbers beyond any process id are refused, not overflowed.
      {"42 (x) S 2147483648 1", false, 0, 0},
      {"42 (x) S 1 99999999999999999999999", false, 0, 0},
  };
  for (const Case& c : cases) {
    // A buffer of the text's own size, so that a read past its end shows.
    std::vector<char> text(c.stat.begin(), c.stat.end());
    text.push_back('\0');
    pid_t parent = 0;
    pid_t group = 0;
    EXPECT_EQ(StatParentAndGroup(text.data(), &parent, &group), c.parsed)
        << c.stat;
    if (c.parsed) {
      EXPECT_EQ(parent, c.parent) << c.stat;
      EXPECT_EQ(group, c.group) << c.stat;
    }
  }
}

TEST(ProcTextTest, FieldsAfterAnAwkwardCommandName) {
  // Fields 14 and 15 (user and system ticks), 22 (the start time).
  const std::string stat =
      "42 (a) b (c) S 1 42 42 0 -1 4194304 100 0 0 0 250 30 0 0 20 0 1 0 "
      "123456 1000 10\n";
  EXPECT_EQ(StatFieldsAfterName(stat).substr(0, 3), " S ");
  EXPECT_EQ(StatNumericField(StatFieldsAfterName(stat), 22), 123456u);
  EXPECT_EQ(StatNumericField(StatFieldsAfterName(stat), 80), 0u);
  EXPECT_EQ(StatFieldsAfterName("no name"), "");

  std::string name;
  uint64_t ticks = 0;
  ASSERT_TRUE(StatNameAndTicks(stat, &name, &ticks));
  EXPECT_EQ(name, "a) b (c");
  EXPECT_EQ(ticks, 280u);
  EXPECT_FALSE(StatNameAndTicks(") 42 (", &name, &ticks));
  EXPECT_FALSE(StatNameAndTicks("42 (x) S 1 1 1 0 -1 0 0 0 0 0 ten 3", &name,
                                &ticks));
}

}  // namespace
}  // namespace kest::win32
