// Tests of snapshot tokens: the text made for an instant, which texts count as
// tokens, and how a token splits back into package and account.
#include "config/core/snapshot_token/snapshot_token.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace experiments {
namespace vantarel {
namespace {

// Fixes the token format from both ends: tables of inputs with the exact text, verdict or pieces
// expected, then checks that making, validating and parsing agree with each other. Explicit times
// make the expected text exact, while the overload that reads the clock is checked against a range
// instead. Names with colons are covered on their own, since they are what breaks the round trip.
TEST(MakeSnapshotTokenTest, FormatsPackageAccountAndUnixNanos) {
  struct Case {
    std::string package;
    std::string account;
    absl::Time now;
    std::string expected;
  };
  // The lengths 5 and 9 are passed because of the embedded zero byte, at which a string built from
  // the bare literal would end. The infinite times come out as the limits of int64_t.
  const Case cases[] = {
      {"pkg", "user", absl::FromUnixNanos(5), "pkg:user:5"},
      {"pkg", "", absl::UnixEpoch(), "pkg::0"},
      {"", "", absl::FromUnixNanos(1), "::1"},
      {"pkg", "user", absl::FromUnixNanos(-7), "pkg:user:-7"},
      {"pkg", "user", absl::FromUnixNanos(1766303537123456789),
       "pkg:user:1766303537123456789"},
      {"p", "u", absl::InfiniteFuture(),
       "p:u:" + std::to_string(std::numeric_limits<int64_t>::max())},
      {"p", "u", absl::InfinitePast(),
       "p:u:" + std::to_string(std::numeric_limits<int64_t>::min())},
      // Names go in verbatim, bytes the format would otherwise touch too.
      {std::string("a%s\0b", 5), "\xff", absl::FromUnixNanos(2),
       std::string("a%s\0b:\xff:2", 9)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeSnapshotToken(c.package, c.account, c.now), c.expected)
        << c.expected;
  }
}

TEST(MakeSnapshotTokenTest, UsesTheRealTimeClock) {
  // The clock is read on both sides of the call, so the token's time must lie between the two
  // readings, ends included.
  const int64_t before = absl::ToUnixNanos(absl::Now());
  const std::string token = MakeSnapshotToken("pkg", "acct");
  const int64_t after = absl::ToUnixNanos(absl::Now());

  std::vector<std::string> pieces = absl::StrSplit(token, ':');
  ASSERT_EQ(pieces.size(), 3u) << token;
  EXPECT_EQ(pieces[0], "pkg");
  EXPECT_EQ(pieces[1], "acct");
  int64_t nanos = 0;
  // SimpleAtoi accepts the piece only if all of it is a decimal integer that fits, so this also
  // checks the format of the time.
  ASSERT_TRUE(absl::SimpleAtoi(pieces[2], &nanos)) << token;
  EXPECT_GE(nanos, before);
  EXPECT_LE(nanos, after);
}

TEST(IsValidSnapshotTokenTest, AcceptsExactlyThreePieces) {
  struct Case {
    std::string token;
    bool valid;
  };
  const Case cases[] = {
      {"pkg:user:5", true},
      {"a::1", true},  // empty account
      {"::", true},    // every piece empty
      {"pkg:user:not-a-number", true},  // the time is never parsed
      {"", false},
      {"pkg", false},
      {"pkg:5", false},
      {"pkg:user:5:6", false},
      {":::", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidSnapshotToken(c.token), c.valid) << c.token;
  }
}

TEST(ParseSnapshotTokenTest, GivesPackageAndAccount) {
  struct Case {
    std::string token;
    std::string package;
    std::string account;
  };
  const Case cases[] = {
      {"pkg:user:5", "pkg", "user"},
      {"a::1", "a", ""},
      {"::", "", ""},
      {"pkg", "pkg", ""},
      {"pkg:user:5:6", "pkg", "user"},
  };
  for (const Case& c : cases) {
    // The parser does no validation: "pkg" and "pkg:user:5:6" are not valid tokens, yet their
    // first two pieces still come back.
    EXPECT_EQ(ParseSnapshotToken(c.token),
              std::make_pair(c.package, c.account))
        << c.token;
  }
}

TEST(SnapshotTokenTest, RoundTripsNamesWithoutColons) {
  const std::string token =
      MakeSnapshotToken("com.example.pkg", "account@example.com");
  ASSERT_TRUE(IsValidSnapshotToken(token));
  EXPECT_EQ(ParseSnapshotToken(token),
            std::make_pair(std::string("com.example.pkg"),
                           std::string("account@example.com")));
}

TEST(SnapshotTokenTest, NameWithColonMakesAnInvalidToken) {
  // "a:b" and "user" give "a:b:user:" plus the time, which has three colons instead of two.
  EXPECT_FALSE(IsValidSnapshotToken(MakeSnapshotToken("a:b", "user")));
  EXPECT_FALSE(IsValidSnapshotToken(MakeSnapshotToken("pkg", "us:er")));
}

}  // namespace
}  // namespace vantarel
}  // namespace experiments
