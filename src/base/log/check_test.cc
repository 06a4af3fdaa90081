// CHECK, CHECK_op, CHECK_OK, DCHECK and LOG(FATAL): the fatal texts, and that
// passing checks evaluate their operands once and log nothing.
#include "base/log/check.h"

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/log/log.h"
#include "gtest/gtest.h"

namespace {

// Runs failing checks in child processes and matches their standard error against patterns.
// Passing checks run in the test process itself, where a counter shows how often their operands
// are evaluated. The threadsafe style makes a death test re-execute the binary rather than carry
// on in a fork, where locks held by other threads would stay locked.
class CheckDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CheckDeathTest, FatalTexts) {
  const int one = 1;
  const int two = 2;
  const absl::Status status = absl::InternalError("broken");
  const absl::StatusOr<int> status_or = absl::NotFoundError("gone");
  const char c = 'x';
  const char* null_text = nullptr;
  EXPECT_DEATH(CHECK(one == two) << "extra " << 5,
               "check_test\\.cc:[0-9]+\\] Check failed: one == two extra 5");
  EXPECT_DEATH(CHECK_EQ(one, two) << "note",
               "Check failed: one == two \\(1 vs\\. 2\\) note");
  EXPECT_DEATH(CHECK_NE(one, 1), "Check failed: one != 1 \\(1 vs\\. 1\\) ");
  EXPECT_DEATH(CHECK_LT(two, one), "Check failed: two < one \\(2 vs\\. 1\\)");
  EXPECT_DEATH(CHECK_LE(two, one), "Check failed: two <= one \\(2 vs\\. 1\\)");
  EXPECT_DEATH(CHECK_GT(one, two), "Check failed: one > two \\(1 vs\\. 2\\)");
  EXPECT_DEATH(CHECK_GE(one, two), "Check failed: one >= two \\(1 vs\\. 2\\)");
  EXPECT_DEATH(CHECK_EQ(c, 'y'), "Check failed: c == 'y' \\('x' vs\\. 'y'\\)");
  EXPECT_DEATH(CHECK_EQ(null_text, "t"),
               "Check failed: null_text == \"t\" \\(\\(null\\) vs\\. t\\)");
  EXPECT_DEATH(CHECK_OK(status),
               "Check failed: status is OK \\(INTERNAL: broken\\) ");
  EXPECT_DEATH(CHECK_OK(status_or),
               "Check failed: status_or is OK \\(NOT_FOUND: gone\\) ");
  EXPECT_DEATH(DCHECK_EQ(one, two), "Check failed: one == two \\(1 vs\\. 2\\)");
  EXPECT_DEATH(DCHECK(one > two), "Check failed: one > two ");
  // The trace header follows the message directly because a fatal entry writes its text to
  // standard error before the trace is captured.
  EXPECT_DEATH(LOG(FATAL) << "fatal text",
               "F[0-9]{4} [^\n]* check_test\\.cc:[0-9]+\\] fatal text\n"
               "\\*\\*\\* Check failure stack trace: \\*\\*\\*\n    @ 0x");
  // LEVEL builds a plain LogMessage, so here the base destructor has to end the process.
  EXPECT_DEATH(LOG(LEVEL(3)) << "runtime fatal", "runtime fatal");
}

TEST(CheckTest, PassingChecksEvaluateOperandsOnce) {
  int calls = 0;
  // An operand evaluated twice would shift every later value: the checks below expect 1 to 8 in
  // turn, with 5 <= 5 and 7 >= 7 on the boundary.
  auto next = [&calls] { return ++calls; };
  CHECK(next() == 1);
  CHECK_EQ(next(), 2);
  CHECK_NE(next(), 0);
  CHECK_LT(next(), 5);
  CHECK_LE(next(), 5);
  CHECK_GT(next(), 5);
  CHECK_GE(next(), 7);
  DCHECK_EQ(next(), 8);
  CHECK_OK(absl::OkStatus());
  CHECK_OK(absl::StatusOr<int>(3));
  EXPECT_EQ(calls, 8);
}

// A check is one statement: it binds no dangling else.
TEST(CheckTest, CheckIsOneStatement) {
  // If the macro expanded to a bare if, the else would pair with that one and else_taken would
  // stay false.
  bool else_taken = false;
  if (false)
    CHECK_EQ(1, 2);
  else
    else_taken = true;
  EXPECT_TRUE(else_taken);
}

}  // namespace
