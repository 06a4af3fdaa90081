// The handler's command line, as the client builds it and as the handler
// reads it back.
#include "platform/crashdump/handler_options.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/crashdump/handler_launcher.h"

namespace crashpad {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Checks that the handler reads back what the client builds, and that bad command lines are
// refused with a message. The first test feeds the output of BuildHandlerArguments to
// ParseHandlerOptions through one vector; the second gives the parser hand-written lists.
TEST(HandlerOptionsTest, ClientCommandLineReadsBack) {
  std::vector<std::string> command_line;
  ASSERT_TRUE(BuildHandlerArguments(
      base::FilePath(u"C:\\db"), base::FilePath(), "https://h/cr/report",
      {{"zeta", "1"}, {"alpha", "a=b"}}, {"--no-rate-limit"},
      {base::FilePath(u"/tmp/one"), base::FilePath(u"/tmp/two")}, &command_line));
  // The annotations went in as zeta, alpha and come out in the map's key order. The empty metrics
  // path adds no argument.
  EXPECT_THAT(command_line,
              ElementsAre("--database=C:\\db", "--url=https://h/cr/report",
                          "--annotation=alpha=a=b", "--annotation=zeta=1",
                          "--no-rate-limit", "--attachment=/tmp/one", "--attachment=/tmp/two"));
  // BuildHandlerArguments adds neither of these itself; LaunchHandler appends the descriptor.
  command_line.push_back("--test-ca-file=/dev/ca.pem");
  command_line.push_back("--initial-client-fd=3");
  HandlerOptions options;
  std::string error;
  ASSERT_TRUE(ParseHandlerOptions(command_line, &options, &error)) << error;
  EXPECT_EQ(options.database, "C:\\db");
  EXPECT_EQ(options.url, "https://h/cr/report");
  EXPECT_THAT(options.annotations, ElementsAre(Pair("alpha", "a=b"), Pair("zeta", "1")));
  EXPECT_THAT(options.attachments, ElementsAre("/tmp/one", "/tmp/two"));
  EXPECT_FALSE(options.rate_limit);
  EXPECT_EQ(options.initial_client_fd, 3);
  EXPECT_EQ(options.test_ca_file, "/dev/ca.pem");

  // 0xD800 is a high surrogate with no low one after it, so the path has no UTF-8 form.
  const char16_t unpaired[] = {u'/', 0xD800, 0};
  EXPECT_FALSE(BuildHandlerArguments(base::FilePath(unpaired), base::FilePath(), "", {}, {},
                                     {}, &command_line));
}

TEST(HandlerOptionsTest, BadCommandLinesAreRefused) {
  // The first two lists lack a database. The others have one, so only their last argument can
  // cause the refusal.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--url=https://h"},
      {"--database=d", "--annotation=novalue"},
      {"--database=d", "--annotation==v"},
      {"--database=d", "--initial-client-fd=x"},
      {"--database=d", "--initial-client-fd=-1"},
      {"--database=d", "--initial-client-fd=3z"},
      {"--database=d", "--unknown"},
  };
  for (const auto& arguments : cases) {
    HandlerOptions options;
    std::string error;
    EXPECT_FALSE(ParseHandlerOptions(arguments, &options, &error))
        << (arguments.empty() ? "" : arguments.back());
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace crashpad
