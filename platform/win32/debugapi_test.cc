// The debugger output reaches a capture only while one is installed.
#include "platform/win32/debugapi.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;

TEST(DebugApiTest, CaptureSeesTextsUntilCleared) {
  OutputDebugStringA("before capture");
  std::vector<std::string> seen;
  kest::win32::testing::SetDebugOutputCapture(
      [&seen](std::string_view text) { seen.emplace_back(text); });
  OutputDebugStringA("first\n");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("");
  kest::win32::testing::SetDebugOutputCapture(nullptr);
  OutputDebugStringA("after capture");
  EXPECT_THAT(seen, ElementsAre("first\n", ""));
}

// A capture may replace itself while it runs.
TEST(DebugApiTest, CaptureMayReplaceItself) {
  int calls = 0;
  kest::win32::testing::SetDebugOutputCapture([&calls](std::string_view) {
    ++calls;
    kest::win32::testing::SetDebugOutputCapture(nullptr);
  });
  OutputDebugStringA("one");
  OutputDebugStringA("two");
  EXPECT_EQ(calls, 1);
}

}  // namespace
