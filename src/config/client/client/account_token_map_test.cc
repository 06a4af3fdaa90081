// Tests of the host's account registration map.
#include "config/client/client/account_token_map.h"

#include <map>
#include <string>

#include "gtest/gtest.h"

namespace portablevantarel {
namespace {

// Whole maps are compared, so an extra entry would fail too. A null account discards its token,
// while an empty account is a valid key: ("", "tok") gives one entry.
TEST(AccountTokenMapTest, NullStrings) {
  struct Case {
    const char* account;
    const char* token;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {nullptr, "tok", {}},
      {nullptr, nullptr, {}},
      {"acct", nullptr, {{"acct", ""}}},
      {"acct", "tok", {{"acct", "tok"}}},
      {"", "tok", {{"", "tok"}}},
  };
  for (const Case& c : cases) {
    // The failure text replaces null pointers, which must not be streamed as C strings.
    EXPECT_EQ(AccountTokenMap(c.account, c.token), c.expected)
        << (c.account ? c.account : "(null)") << " "
        << (c.token ? c.token : "(null)");
  }
}

}  // namespace
}  // namespace portablevantarel
