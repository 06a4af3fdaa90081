// The fixed-size dictionary and range bag at their limits, and the logging
// that stays silent until switched on.
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/crashdump/logging.h"
#include "platform/crashdump/simple_address_range_bag.h"
#include "platform/crashdump/simple_string_dictionary.h"
#include "platform/crashdump/testing/stderr_capture.h"

namespace crashpad {
namespace {

using ::testing::HasSubstr;

// Drives the two fixed-size tables to their limits and checks what the logging writes to file
// descriptor 2. Each table test builds its own table, so no entries pass between tests. The bag
// tests switch logging on first and then read the refusal message through a capture. That switch
// lasts for the life of the process, which is why the test of the silent state needs a process of
// its own.
TEST(SimpleStringDictionaryTest, CutsKeysAndValuesTo255Bytes) {
  SimpleStringDictionary dictionary;
  std::string long_key(300, 'k');
  dictionary.SetKeyValue(long_key, std::string(300, 'v'));
  ASSERT_EQ(dictionary.GetCount(), 1u);
  EXPECT_EQ(std::string(dictionary.entry(0).key), std::string(255, 'k'));
  EXPECT_EQ(std::string(dictionary.entry(0).value), std::string(255, 'v'));
  // The cut key names the same entry.
  dictionary.SetKeyValue(long_key, "short");
  EXPECT_EQ(dictionary.GetCount(), 1u);
  EXPECT_STREQ(dictionary.GetValueForKey(std::string(255, 'k')), "short");
  // A value cut at an embedded NUL.
  dictionary.SetKeyValue("nul", std::string_view("ab\0cd", 5));
  // The explicit length 5 carries the NUL and "cd" into the call. A view made from the literal
  // alone would already end at "ab", and the cut would go untested.
  EXPECT_STREQ(dictionary.GetValueForKey("nul"), "ab");
}

TEST(SimpleStringDictionaryTest, FullTableDropsNewKeysButUpdatesOldOnes) {
  SimpleStringDictionary dictionary;
  for (int i = 0; i < 64; ++i) {
    dictionary.SetKeyValue("key" + std::to_string(i), "value");
  }
  // Entries 0 to 63 now hold key0 to key63, so a new key finds no room while key7 is still found
  // and overwritten.
  dictionary.SetKeyValue("key64", "dropped");
  dictionary.SetKeyValue("key7", "updated");
  dictionary.SetKeyValue("", "ignored");
  EXPECT_EQ(dictionary.GetCount(), 64u);
  EXPECT_EQ(dictionary.GetValueForKey("key64"), nullptr);
  EXPECT_STREQ(dictionary.GetValueForKey("key7"), "updated");
  // A freed entry is taken by the next new key.
  EXPECT_TRUE(dictionary.RemoveKey("key3"));
  EXPECT_FALSE(dictionary.RemoveKey("key3"));
  dictionary.SetKeyValue("late", "x");
  // Keys went in by ascending index, so key3 sat in entry 3. That is the one free entry, and
  // "late" must land there.
  EXPECT_STREQ(dictionary.entry(3).key, "late");
}

TEST(SimpleAddressRangeBagTest, SixtyFifthRangeIsRefusedWithItsLogLine) {
  logging::LogToStandardError();
  testing::StderrCapture capture;
  SimpleAddressRangeBag bag;
  // Starting at 1 keeps the base nonzero, and 16 bytes every 4096 never overlap. The last base is
  // 262144, far below the 1 << 40 tried next, so only the lack of room explains that refusal.
  for (uint64_t i = 1; i <= 64; ++i) ASSERT_TRUE(bag.Insert(i * 4096, 16));
  EXPECT_FALSE(bag.Insert(uint64_t{1} << 40, 16));
  EXPECT_THAT(capture.Text(), HasSubstr("no space available to insert range"));
  EXPECT_EQ(bag.GetCount(), 64u);
}

TEST(SimpleAddressRangeBagTest, RemoveTakesOneExactEntry) {
  logging::LogToStandardError();
  testing::StderrCapture capture;
  SimpleAddressRangeBag bag;
  ASSERT_TRUE(bag.Insert(0x1000, 32));
  // A duplicate takes an entry of its own; one Remove later brings the count from 2 to 1.
  ASSERT_TRUE(bag.Insert(0x1000, 32));
  EXPECT_FALSE(bag.Remove(0x1000, 33));
  EXPECT_THAT(capture.Text(), HasSubstr("did not find range to remove"));
  EXPECT_TRUE(bag.Remove(0x1000, 32));
  EXPECT_EQ(bag.GetCount(), 1u);
  EXPECT_TRUE(bag.Remove(0x1000, 32));
  EXPECT_FALSE(bag.Remove(0x1000, 32));
  EXPECT_FALSE(bag.Insert(uint64_t{0}, 0));
  EXPECT_EQ(bag.GetCount(), 0u);
}

TEST(CrashdumpLoggingTest, LineCarriesSeverityAndSourceLocation) {
  logging::LogToStandardError();
  testing::StderrCapture capture;
  CRASHDUMP_LOG(Warning) << "careful " << 42;
  std::string text = capture.Text();
  // The text is matched on both sides of the line number, so moving the log statement does not
  // break the test.
  EXPECT_THAT(text, HasSubstr(":WARNING:simple_tables_test.cc("));
  EXPECT_THAT(text, HasSubstr(")] careful 42\n"));
}

}  // namespace
}  // namespace crashpad

namespace crashpad {
namespace {

// Re-run in a fresh process (threadsafe style), where the logging starts
// switched off.
TEST(CrashdumpLoggingDeathTest, SilentUntilSwitchedOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, with 1 as the starting value. The inner scope
  // destroys the capture before _exit, which runs no destructors.
  EXPECT_EXIT(
      {
        int result = 1;
        {
          testing::StderrCapture capture;
          CRASHDUMP_LOG(Error) << "dropped line";
          logging::LogToStandardError();
          CRASHDUMP_LOG(Error) << "kept line";
          std::string text = capture.Text();
          result = text.find("dropped") == std::string::npos &&
                           text.find("kept line") != std::string::npos
                       ? 0
                       : 1;
        }
        _exit(result);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace crashpad
