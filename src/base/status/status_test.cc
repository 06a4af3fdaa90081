// Tests of source locations kept in statuses, the save-stack-trace switch and
// the status text forms.
#include "base/status/status.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/status/status.h"
#include "absl/status/status_payload_printer.h"
#include "absl/strings/cord.h"
#include "base/log/check.h"
#include "base/status/error_space.h"
#include "base/status/status_payload_printer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace util {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using Locations = std::vector<std::pair<std::string, int>>;

// Copies the locations, in stored order, into file and line pairs that ElementsAre can compare by
// value and print on failure.
Locations LocationsOf(const absl::Status& status) {
  Locations locations;
  for (const absl::SourceLocation& l : GetSourceLocations(status)) {
    locations.emplace_back(l.file_name(), static_cast<int>(l.line()));
  }
  return locations;
}

TEST(SourceLocationTest, CurrentIsTheCallersLine) {
  // The constant names the line right after it, so the call to current() must stay directly below;
  // a line put between them breaks the comparison.
  const int line = __LINE__ + 1;
  const absl::SourceLocation here = absl::SourceLocation::current();
  EXPECT_EQ(here.line(), static_cast<std::uint32_t>(line));
  EXPECT_STREQ(here.file_name(), __FILE__);
  // Relative to the source root in every build: no build machine's checkout.
  EXPECT_STREQ(here.file_name(), "src/base/status/status_test.cc");
}

TEST(StatusTest, MakeStatusRecordsLocationOnlyWithMessage) {
  const absl::SourceLocation at(7, "made.cc");
  absl::Status with_message =
      MakeStatus(absl::StatusCode::kNotFound, "gone", at);
  EXPECT_EQ(with_message.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(with_message.message(), "gone");
  EXPECT_THAT(LocationsOf(with_message),
              ElementsAre(std::make_pair("made.cc", 7)));

  // With no message and the save-stack-trace flag off, the location is dropped. Status equality
  // also covers payloads, so matching a plain status shows that nothing extra was attached.
  absl::Status compact = MakeStatus(absl::StatusCode::kNotFound, "", at);
  EXPECT_EQ(compact, absl::Status(absl::StatusCode::kNotFound, ""));
  EXPECT_THAT(LocationsOf(compact), IsEmpty());

  // An OK status carries neither message nor location, so both arguments are discarded.
  EXPECT_TRUE(MakeStatus(absl::StatusCode::kOk, "ignored", at).ok());
}

TEST(StatusTest, AddSourceLocationAppendsInOrder) {
  absl::Status status = MakeStatus(absl::StatusCode::kInternal, "m",
                                   absl::SourceLocation(1, "first.cc"));
  AddSourceLocation(&status, absl::SourceLocation(2, "second.cc"));
  AddSourceLocation(&status, absl::SourceLocation(3, ""));  // no file: ignored
  AddSourceLocation(&status, absl::SourceLocation(4, "first.cc"));
  EXPECT_THAT(LocationsOf(status), ElementsAre(std::make_pair("first.cc", 1),
                                               std::make_pair("second.cc", 2),
                                               std::make_pair("first.cc", 4)));
  EXPECT_EQ(status.message(), "m");
}

// Callers may add a location without checking the status first: an OK status and one without a
// message both stay equal to their untouched forms.
TEST(StatusTest, AddSourceLocationLeavesOkAndCompactAlone) {
  absl::Status ok = absl::OkStatus();
  AddSourceLocation(&ok, absl::SourceLocation(1, "a.cc"));
  EXPECT_EQ(ok, absl::OkStatus());
  absl::Status compact(absl::StatusCode::kAborted, "");
  AddSourceLocation(&compact, absl::SourceLocation(1, "a.cc"));
  EXPECT_EQ(compact, absl::Status(absl::StatusCode::kAborted, ""));
}

TEST(StatusTest, LocationOnMovedFromStatusKeepsItsText) {
  absl::Status source = absl::NotFoundError("m");
  absl::Status taken = std::move(source);
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is the point.
  absl::Status moved_from = source;
  // A moved-from absl::Status reads as an INTERNAL error with a fixed message. Adding a location
  // must keep that message, so the text is checked before and after.
  EXPECT_EQ(StatusToString(moved_from),
            "INTERNAL: Status accessed after move.");
  AddSourceLocation(&moved_from, absl::SourceLocation(5, "a.cc"));
  EXPECT_EQ(moved_from.message(), "Status accessed after move.");
  EXPECT_THAT(LocationsOf(moved_from), ElementsAre(std::make_pair("a.cc", 5)));
}

// One status with both expected texts: full is for StatusToString and short_form for
// StatusToStringWithoutLocations. They differ only in the case with two locations.
struct TextCase {
  const char* name;
  absl::Status status;
  std::string full;
  std::string short_form;
};

// Adds the locations in list order through AddSourceLocation and so inherits its rules: with the
// flag off, a status that is OK or has no message comes back unchanged.
absl::Status WithLocations(absl::Status status,
                           std::initializer_list<absl::SourceLocation> at) {
  for (const absl::SourceLocation& l : at) AddSourceLocation(&status, l);
  return status;
}

// The status must be an error, since SetPayload does nothing on an OK one.
absl::Status WithPayload(absl::Status status, absl::string_view url,
                         absl::string_view bytes) {
  status.SetPayload(url, absl::Cord(bytes));
  return status;
}

TEST(StatusTest, TextForms) {
  const absl::SourceLocation a(10, "dir/a.cc");
  const absl::SourceLocation b(20, "dir/b.cc");
  // The trace section starts at the second location: a alone prints just "gone", while a followed
  // by b lists both, oldest first. "example/none" names no generated message, so its bytes are
  // shown escaped: byte 1 becomes \x01 and the quote becomes \'. In the error-space case the
  // status code is UNKNOWN, and the space's own code 5 appears only in the payload.
  const TextCase cases[] = {
      {"ok", absl::OkStatus(), "OK", "OK"},
      {"code alone", absl::Status(absl::StatusCode::kCancelled, ""),
       "CANCELLED: ", "CANCELLED: "},
      {"one location shows no trace",
       MakeStatus(absl::StatusCode::kNotFound, "gone", a), "NOT_FOUND: gone",
       "NOT_FOUND: gone"},
      {"two locations",
       WithLocations(MakeStatus(absl::StatusCode::kNotFound, "gone", a), {b}),
       "NOT_FOUND: gone\n=== Source Location Trace: ===\n"
       "dir/a.cc:10\ndir/b.cc:20\n",
       "NOT_FOUND: gone"},
      {"unprintable payload is escaped",
       WithPayload(absl::InternalError("m"), "example/none", "\x01q'"),
       "INTERNAL: m [example/none='\\x01q\\'']",
       "INTERNAL: m [example/none='\\x01q\\'']"},
      {"error-space payload",
       MakeErrorSpaceStatus(*UnknownErrorSpace(), 5, "m", a),
       "UNKNOWN: m [type.googleapis.com/util.ErrorSpacePayload="
       "'UnknownErrorSpace::UNKNOWN (code=5)']",
       "UNKNOWN: m [type.googleapis.com/util.ErrorSpacePayload="
       "'UnknownErrorSpace::UNKNOWN (code=5)']"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusToString(c.status), c.full);
    EXPECT_EQ(StatusToStringWithoutLocations(c.status), c.short_form);
  }
}

// Turns the save-stack-trace flag on for one test.
class SaveStackTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is shared by the whole process, so this first makes sure that no earlier test left
    // it on.
    ASSERT_FALSE(SaveStackTraceEnabled());
    absl::SetFlag(&FLAGS_util_status_save_stack_trace, true);
  }
  // Runs even when the test body fails, so later tests that expect capture to be off are not
  // affected.
  void TearDown() override {
    absl::SetFlag(&FLAGS_util_status_save_stack_trace, false);
  }
};

TEST_F(SaveStackTraceTest, FlagSwitchesCaptureOn) {
  EXPECT_TRUE(SaveStackTraceEnabled());
  // The message is empty on purpose: with the flag off this status would keep no location, whereas
  // now it holds both the location and a stack trace.
  absl::Status status = MakeStatus(absl::StatusCode::kAborted, "",
                                   absl::SourceLocation(3, "trace.cc"));
  EXPECT_THAT(LocationsOf(status), ElementsAre(std::make_pair("trace.cc", 3)));
  absl::optional<absl::Cord> trace = status.GetPayload(kStackTraceTypeUrl);
  // Stops the test here on failure, because the lines below dereference the optional.
  ASSERT_TRUE(trace.has_value());
  // Abseil's unwinder follows frame pointers, so a build without them may
  // capture no frame at all; the payload exists either way.
  EXPECT_LE(trace->size(), kMaxStackTraceDepth * sizeof(void*));
  // The payload holds whole pointer-sized entries; with 8-byte pointers, three frames take 24
  // bytes. An empty capture passes both size checks.
  EXPECT_EQ(trace->size() % sizeof(void*), 0u);

  // One location: no trace section, the stack follows on its own line.
  EXPECT_THAT(StatusToString(status), StartsWith("ABORTED: \nStack trace:\n"));
  EXPECT_EQ(StatusToStringWithoutLocations(status), "ABORTED: ");

  // The second location is accepted although the message is still empty, and it brings in the
  // trace section, which comes before the stack. Only the start of the text is compared, since the
  // frames vary from build to build.
  AddSourceLocation(&status, absl::SourceLocation(4, "trace.cc"));
  EXPECT_THAT(StatusToString(status),
              StartsWith("ABORTED: \n=== Source Location Trace: ===\n"
                         "trace.cc:3\ntrace.cc:4\nStack trace:\n"));
}

TEST(StatusStartUpTest, FlagsAndPrinterAreRegistered) {
  // Looks the flags up by name in abseil's registry, which also proves that they are linked in and
  // registered, not merely declared.
  const absl::CommandLineFlag* save =
      absl::FindCommandLineFlag("util_status_save_stack_trace");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->DefaultValue(), "false");
  const absl::CommandLineFlag* ret_check =
      absl::FindCommandLineFlag("ret_check_abort_on_failure");
  ASSERT_NE(ret_check, nullptr);
  EXPECT_EQ(ret_check->DefaultValue(), "false");
  EXPECT_EQ(ret_check->Help(),
            "Forces RET_CHECK* macros to behave like CHECK and crash the "
            "process on failure.");
  // Relies on SaveStackTraceTest switching the flag off again when it runs earlier in the same
  // process.
  EXPECT_FALSE(SaveStackTraceEnabled());
  // Compares function addresses, so a wrapper around PrintStatusPayload would fail here. The test
  // installs nothing itself: the printer must be in place before the tests start.
  EXPECT_EQ(absl::status_internal::GetStatusPayloadPrinter(),
            &PrintStatusPayload);
}

TEST(StatusStartUpTest, CheckOkPrintsTheFullTextForm) {
  absl::Status status = WithLocations(
      MakeStatus(absl::StatusCode::kNotFound, "gone",
                 absl::SourceLocation(10, "a.cc")),
      {absl::SourceLocation(20, "b.cc")});
  // The pattern is a regular expression matched against the dying child's error output, so the
  // literal parentheses are escaped. It spans the newlines of the trace, which shows that CHECK_OK
  // prints the full form and not the short one.
  EXPECT_DEATH(CHECK_OK(status),
               "Check failed: status is OK \\(NOT_FOUND: gone\n"
               "=== Source Location Trace: ===\na.cc:10\nb.cc:20\n\\)");
}

}  // namespace
}  // namespace util
