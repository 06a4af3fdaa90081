// Tests of the logger component: every line reaches the callable unchanged.
#include "config/client/event_logger/logger_impl.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace portablevantarel {
namespace components {
namespace {

// Sends four lines through the logger into a recording callable and compares each field in order.
// Severity 3 and an empty message are included because the logger must neither filter lines nor
// end the process.
TEST(LoggerImplTest, HandsEveryLineOnUnchanged) {
  struct Line {
    int severity;
    std::string message;
    uint32_t line;
    std::string file;
  };
  std::vector<Line> seen;
  LoggerImpl logger([&](int severity, absl::string_view message,
                        absl::SourceLocation location) {
    // The text is copied because the view need not outlive the call.
    seen.push_back({severity, std::string(message), location.line(),
                    location.file_name()});
  });
  const std::vector<Line> lines = {
      {0, "info", 1, "a.cc"},
      {1, "warning", 22, "b/c.cc"},
      {2, "", 333, "d.cc"},
      {3, "fatal does not end the process", 4, "e.cc"},
  };
  for (const Line& line : lines) {
    logger.Log(line.severity, line.message,
               absl::SourceLocation(line.line, line.file.c_str()));
  }
  // Stops the test on a mismatch, since the loop below indexes both vectors by the same count.
  ASSERT_EQ(seen.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(seen[i].severity, lines[i].severity);
    EXPECT_EQ(seen[i].message, lines[i].message);
    EXPECT_EQ(seen[i].line, lines[i].line);
    EXPECT_EQ(seen[i].file, lines[i].file);
  }
}

}  // namespace
}  // namespace components
}  // namespace portablevantarel
