// Tests of the logger's file-name globs.
#include "base/utility_logger/glob_match.h"

#include "gtest/gtest.h"

namespace tarno::internal {
namespace {

// Runs GlobMatch over a table of pattern and name pairs and compares each answer with the expected
// one, so a new rule is covered by adding a row.
struct Case {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(GlobMatchTest, Table) {
  // Neighbouring rows probe both sides of a rule: "posix*" accepts "posix" because '*' may take
  // nothing, while "p?six" refuses "psix" because '?' must take one character.
  const Case kCases[] = {
      {"posix_util", "posix_util", true},
      {"posix_util", "Posix_util", false},  // case-sensitive
      {"posix_util", "posix_uti", false},
      {"posix_uti", "posix_util", false},
      {"posix*", "posix_util", true},
      {"posix*", "posix", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"*util", "posix_util", true},
      {"*util", "posix_utils", false},
      {"p?six*", "posix_util", true},
      {"p?six", "psix", false},
      {"?", "", false},
      {"*_*_*", "a_b_c", true},
      {"*_*_*", "a_bc", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxcyyb", false},
      {"a*", "a", true},
      {"a**", "a", false},   // a used-up name leaves only a single '*'
      {"[ab]", "a", false},  // no character classes
      {"\\*", "*", false},   // no escapes
  };
  for (const Case& c : kCases) {
    // The rows share this one check, so the failure text quotes both strings to tell them apart,
    // even empty ones.
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

}  // namespace
}  // namespace tarno::internal
