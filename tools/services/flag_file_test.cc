// Tests of the flag file: every kind of line, and the errors with their lines.
#include "tools/services/flag_file.h"

#include <google/protobuf/text_format.h>

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kest::services {
namespace {

using experiments::skewbeam::Param;
using ::testing::HasSubstr;

// Feeds short flag files given as strings to ParseFlagFile and checks the resulting structures or
// error messages. Valid flag lines are compared with Param messages written in protobuf text
// format, which this helper parses. Two tables cover the value types and the errors, and separate
// tests cover the file's structure, its defaults, the scope of flag names and a file that cannot
// be opened.
Param ParamFromText(const std::string& text) {
  Param param;
  // A fatal ASSERT cannot be used in a function that returns a value, so bad text is recorded as a
  // failure and the Param is returned as it stands.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &param));
  return param;
}

TEST(FlagFileTest, ReadsResponseSettingsPackagesAndPartitions) {
  // In a raw string the backslashes reach the parser untouched, so the escapes in the cookie and
  // the tag are decoded by the parser and not by the compiler.
  absl::StatusOr<FlagFile> file = ParseFlagFile(R"(
# comment
status 503
retry_after  120
cookie "a\"b"
server_configuration_version -7

package one
  experiment_token exp
  server_trigger_token trigger
  tokens_tag "t\x00g"
  int early 1
  partition 4 tag-4
  int late 2
package two
)",
                                                "f");
  ASSERT_TRUE(file.ok()) << file.status();
  EXPECT_EQ(file->status, 503);
  EXPECT_EQ(file->retry_after, "120");
  EXPECT_EQ(file->cookie, "a\"b");
  EXPECT_EQ(file->server_configuration_version, -7);
  ASSERT_EQ(file->packages.size(), 2u);
  const FlagPackage& one = file->packages[0];
  EXPECT_EQ(one.experiment_token, "exp");
  EXPECT_EQ(one.server_trigger_token, "trigger");
  // The length is given because a plain literal would end at the zero byte. The "g" is no hex
  // digit, so it ends the \x00 escape.
  EXPECT_EQ(one.tokens_tag, std::string("t\0g", 3));
  // Flags before the first partition line form partition 0 with no tag.
  ASSERT_EQ(one.partitions.size(), 2u);
  EXPECT_EQ(one.partitions[0].id, 0);
  EXPECT_EQ(one.partitions[0].tag, "");
  EXPECT_EQ(one.partitions[0].params.size(), 1u);
  EXPECT_EQ(one.partitions[1].id, 4);
  EXPECT_EQ(one.partitions[1].tag, "tag-4");
  // One flag from the implicit partition 0 ("early") and one from partition 4 ("late").
  EXPECT_EQ(one.flag_count(), 2);
  // Compares addresses: Find returns the stored element and not a copy.
  EXPECT_EQ(file->Find("two"), &file->packages[1]);
  EXPECT_FALSE(file->packages[1].experiment_token.has_value());
  EXPECT_EQ(file->Find("three"), nullptr);
}

TEST(FlagFileTest, EmptyFileAnswers200WithoutPackages) {
  // The text consists of blank lines and a comment, so no line reaches the parser and the defaults
  // remain.
  absl::StatusOr<FlagFile> file = ParseFlagFile("\n# nothing\n", "f");
  ASSERT_TRUE(file.ok()) << file.status();
  EXPECT_EQ(file->status, 200);
  EXPECT_FALSE(file->retry_after.has_value());
  EXPECT_FALSE(file->cookie.has_value());
  EXPECT_TRUE(file->packages.empty());
}

TEST(FlagFileTest, FlagLinesOfEveryValueType) {
  struct Case {
    const char* line;
    const char* param;  // text format
  };
  // Covers the smallest int64_t, a "#" inside a value, and blanks that survive only in quotes. The
  // octal \000 and \377 in the extension case are the bytes 00 and ff.
  const Case cases[] = {
      {"int n -9223372036854775808",
       "name: 'n' int_value: -9223372036854775808 value_type: INT_VALUE"},
      {"bool b false", "name: 'b' bool_value: false value_type: BOOL_VALUE"},
      {"bool b true", "name: 'b' bool_value: true value_type: BOOL_VALUE"},
      {"float f -2.5e3", "name: 'f' float64_value: -2500 value_type: FLOAT64_VALUE"},
      {"string s Hello,  world # not a comment",
       "name: 's' string_value: 'Hello,  world # not a comment' "
       "value_type: STRING_VALUE"},
      {"string s", "name: 's' string_value: '' value_type: STRING_VALUE"},
      {"string s \" padded \\n\"",
       "name: 's' string_value: ' padded \\n' value_type: STRING_VALUE"},
      {"extension e 0A00ff",
       "name: 'e' extension_value { serialized_value: '\\n\\000\\377' } "
       "value_type: EXTENSION_VALUE"},
      {"novalue gone", "name: 'gone'"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<FlagFile> file =
        ParseFlagFile(std::string("package p\n") + c.line + "\r\n", "f");
    ASSERT_TRUE(file.ok()) << c.line << ": " << file.status();
    ASSERT_EQ(file->packages[0].partitions.size(), 1u);
    ASSERT_EQ(file->packages[0].partitions[0].params.size(), 1u);
    // Comparing the serialized forms covers all fields at once, so a stray value or a missing
    // value_type fails as well.
    EXPECT_EQ(file->packages[0].partitions[0].params[0].SerializeAsString(),
              ParamFromText(c.param).SerializeAsString())
        << c.line;
  }
}

TEST(FlagFileTest, ErrorsNameTheSourceAndLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The expected line numbers include blank lines, as in the "f:3" integer case. Its value is one
  // above the largest int64_t. "partition 0" after an early flag collides with the partition made
  // for that flag.
  const Case cases[] = {
      {"int x 1", "f:1: \"int\" outside a package"},
      {"package p\nstatus 500", "f:2: \"status\" belongs before the first package"},
      {"status 99", "f:1: status is an HTTP status"},
      {"status 600", "f:1: status is an HTTP status"},
      {"server_configuration_version x", "f:1: not a 64-bit integer"},
      {"package p\n\nint x 9223372036854775808", "f:3: not a 64-bit integer"},
      {"package p\nbool x yes", "f:2: a bool is true or false"},
      {"package p\nfloat x one", "f:2: not a number"},
      {"package p\nextension x abc", "f:2: hex value of odd length"},
      {"package p\nextension x zz", "f:2: not a hex value"},
      {"package p\nnovalue x 1", "f:2: a novalue flag takes no value"},
      {"package p\nint", "f:2: flag without a name"},
      {"package p\nstring x \"\\q\"", "f:2: bad quoted text"},
      {"package p\nint x 1\nint x 2", "f:3: flag \"x\" named twice"},
      {"package p\npartition 1\npartition 1", "f:3: partition 1 named twice"},
      {"package p\nint x 1\npartition 0", "f:3: partition 0 named twice"},
      {"package p\npartition one", "f:2: a partition id is a 64-bit integer"},
      {"package p\npackage p", "f:2: package \"p\" named twice"},
      {"package", "f:1: package without a name"},
      {"package p\nflavour x", "f:2: unknown key \"flavour\""},
  };
  for (const Case& c : cases) {
    absl::StatusOr<FlagFile> file = ParseFlagFile(c.text, "f");
    ASSERT_FALSE(file.ok()) << c.text;
    // A substring is enough, so a case can give just the start of a longer message.
    EXPECT_THAT(std::string(file.status().message()), HasSubstr(c.message))
        << c.text;
  }
}

TEST(FlagFileTest, SameNameInAnotherPartitionOrPackageIsAllowed) {
  // The three flags named x land in p's implicit partition 0, in its partition 2 and in q, and the
  // set of seen names is emptied at each of those borders.
  absl::StatusOr<FlagFile> file = ParseFlagFile(
      "package p\nint x 1\npartition 2\nint x 2\npackage q\nint x 3", "f");
  ASSERT_TRUE(file.ok()) << file.status();
}

TEST(FlagFileTest, MissingFileIsNotFound) {
  absl::StatusOr<FlagFile> file = ReadFlagFile("/nonexistent/flags.txt");
  // If the read succeeded, the code would be kOk and the comparison would fail.
  EXPECT_EQ(file.status().code(), absl::StatusCode::kNotFound);
}

}  // namespace
}  // namespace kest::services
