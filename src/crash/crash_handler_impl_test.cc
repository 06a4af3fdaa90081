// The handler object's annotations, memory ranges and client id.
#include "crash/crash_handler_impl.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "crash/process_annotations.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/crashdump/crashpad_info.h"
#include "platform/crashdump/logging.h"
#include "platform/crashdump/testing/stderr_capture.h"
#include "platform/win32/utf_conversion.h"

namespace crash_reporter {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Exercises the handler object against real process-wide state: the information block and the two
// string annotations, which persist from one handler to the next. Logging goes to standard error
// and capture_ reads it back, so warnings and errors are checked by their text. Make builds a
// handler with no database folder and with host annotations that partly collide with the fixed
// keys. Only the client id test opens a database on disk.
class CrashHandlerImplTest : public ::testing::Test {
 protected:
  void SetUp() override { crashpad::logging::LogToStandardError(); }

  std::unique_ptr<CrashHandlerImpl> Make(std::string_view version = "1.2") {
    // The host's "ver" is there to be replaced by the version, and "team" to pass through
    // untouched.
    return MakeCrashHandlerImpl(u"", version, "Duskharbor",
                                {{"ver", "host"}, {"team", "blue"}}, {});
  }

  // Text() returns everything captured so far and does not drain it, so a saved copy can be
  // compared with a later one.
  crashpad::testing::StderrCapture capture_;
};

TEST_F(CrashHandlerImplTest, StartupAnnotationsGetVersionAndProduct) {
  auto handler = Make("");
  EXPECT_THAT(handler->GetAnnotations(),
              UnorderedElementsAre(Pair("ver", "debug"), Pair("prod", "Duskharbor"),
                                   Pair("team", "blue")));
  EXPECT_TRUE(handler->database_path().empty());
  // Only the path is composed here and nothing is opened. The folder is joined with a backslash
  // even though its own separators are forward slashes.
  auto with_folder = MakeCrashHandlerImpl(u"/x/CrashReporting", "", "", {}, {});
  EXPECT_EQ(with_folder->database_path().value(), u"/x/CrashReporting\\Crashpad");
}

TEST_F(CrashHandlerImplTest, SimpleAnnotationsOverlayAndTheirLimits) {
  auto handler = Make();
  handler->UpdateAnnotation("ver", "changed");
  // An empty key must leave no entry behind, which contains("") checks below.
  handler->UpdateAnnotation("", "ignored");
  // 300 bytes is above both the 256-byte warning limit and the 255 bytes an entry keeps, so the
  // value is reported and also cut.
  handler->UpdateAnnotation("long", std::string(300, 'v'));
  EXPECT_THAT(capture_.Text(),
              HasSubstr("The long annotation value(300 bytes) is too large to "
                        "store in annotation, will be truncated."));
  auto annotations = handler->GetAnnotations();
  EXPECT_EQ(annotations["ver"], "changed");
  EXPECT_EQ(annotations["long"], std::string(255, 'v'));
  EXPECT_FALSE(annotations.contains(""));
  EXPECT_EQ(crashpad::GetCrashpadInfo()->simple_annotations(),
            handler->GetSimpleAnnotations());

  // A value of exactly 256 bytes is cut without the warning.
  handler->UpdateAnnotation("edge", std::string(256, 'e'));
  EXPECT_THAT(capture_.Text(), Not(HasSubstr("The edge annotation")));

  // 64 keys in all (ver, long, edge and 61 more); the 65th is dropped
  // silently while stored keys still update.
  for (int i = 0; i < 62; ++i) {
    handler->UpdateAnnotation("k" + std::to_string(i), "v");
  }
  handler->UpdateAnnotation("ver", "again");
  annotations = handler->GetAnnotations();
  // Three keys were stored before the loop, so k0 to k60 take the other 61 slots and k61 finds
  // none free.
  EXPECT_TRUE(annotations.contains("k60"));
  EXPECT_FALSE(annotations.contains("k61"));
  EXPECT_EQ(annotations["ver"], "again");
}

TEST_F(CrashHandlerImplTest, PanicMessageAndStackTracesOutliveTheHandler) {
  {
    // The inner scope destroys this handler before the annotations are read, which proves that
    // their text is not held in the object.
    auto handler = Make();
    handler->UpdateAnnotation("panic_message", std::string(20000, 'p'));
    handler->UpdateStackTraces(std::string(20000, 's'));
    EXPECT_FALSE(handler->GetAnnotations().contains("panic_message"));
  }
  // Kept for the equality check further down, which shows that the second handler logs nothing at
  // all.
  std::string text = capture_.Text();
  EXPECT_THAT(text, HasSubstr("The panic message annotation(20000 bytes) is too "
                              "large to store in annotation, will be truncated."));
  EXPECT_EQ(PanicMessageAnnotation().text(), std::string(16384, 'p'));
  EXPECT_EQ(StackTracesAnnotation().text(), std::string(16384, 's'));

  auto handler = Make();
  // Exactly the annotation's size: the warning needs a larger value, so this one is stored whole
  // and silently.
  handler->UpdateAnnotation("panic_message", std::string(16384, 'q'));
  // The explicit length of 10 carries the NUL and the text after it into the view. Without it the
  // view would end at "top" and the cut would go untested.
  handler->UpdateStackTraces(std::string_view("top\0hidden", 10));
  EXPECT_EQ(capture_.Text(), text);  // no second warning
  EXPECT_EQ(PanicMessageAnnotation().text(), std::string(16384, 'q'));
  EXPECT_EQ(StackTracesAnnotation().text(), "top");
}

TEST_F(CrashHandlerImplTest, MemoryRangesAtTheirLimits) {
  // Room for 64 different one-byte ranges that fill the bag, plus one more that must be refused.
  static char memory[65];
  auto handler = Make();
  ASSERT_TRUE(handler->AddMemoryRange(memory, 8));
  // The same range again makes a second entry, so two removals succeed below and the third fails.
  ASSERT_TRUE(handler->AddMemoryRange(memory, 8));
  EXPECT_FALSE(handler->RemoveMemoryRange(memory, 9));
  EXPECT_THAT(capture_.Text(),
              HasSubstr("Failed to remove memory region, range not found."));
  EXPECT_TRUE(handler->RemoveMemoryRange(memory, 8));
  EXPECT_TRUE(handler->RemoveMemoryRange(memory, 8));
  EXPECT_FALSE(handler->RemoveMemoryRange(memory, 8));
  // The removals above have emptied the bag, so these 64 ranges fill it exactly.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(handler->AddMemoryRange(memory + i, 1));
  EXPECT_FALSE(handler->AddMemoryRange(memory + 64, 1));
  EXPECT_THAT(capture_.Text(),
              HasSubstr("Failed to insert memory region, bag is likely full."));
  EXPECT_NE(crashpad::GetCrashpadInfo()->extra_memory_ranges(), nullptr);
  // Destroying the handler detaches the block from its bag and dictionary.
  handler->UpdateAnnotation("k", "v");
  handler.reset();
  EXPECT_EQ(crashpad::GetCrashpadInfo()->extra_memory_ranges(), nullptr);
  EXPECT_EQ(crashpad::GetCrashpadInfo()->simple_annotations(), nullptr);
}

TEST_F(CrashHandlerImplTest, ClientIdOnlyFromAnExistingDatabase) {
  char name[] = "/tmp/kest-crash-XXXXXX";
  // mkdtemp writes the generated name over the X characters, so `name` has to be a writable array
  // rather than a pointer to a literal.
  ASSERT_NE(mkdtemp(name), nullptr);
  std::u16string folder = *kest::win32::Utf8ToWide(name);
  auto handler = MakeCrashHandlerImpl(folder, "1", "p", {}, {});
  EXPECT_EQ(handler->GetClientId(), "00000000-0000-0000-0000-000000000000");
  EXPECT_THAT(capture_.Text(), HasSubstr("Can't get client ID"));
  EXPECT_THAT(capture_.Text(),
              HasSubstr("Could not initialize crash reporting DB, create=0"));
  EXPECT_FALSE(std::filesystem::exists(std::string(name) + "/Crashpad"));

  // The same handler that has just failed is used again, showing that a failed open is not
  // remembered.
  ASSERT_TRUE(handler->InitDatabase(true));
  std::string id = handler->GetClientId();
  // The text form of a UUID has 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_NE(id, "00000000-0000-0000-0000-000000000000");
  // A second handler on the same folder must read the same id, so the id belongs to the database
  // and not to the object.
  EXPECT_EQ(MakeCrashHandlerImpl(folder, "1", "p", {}, {})->GetClientId(), id);
  std::filesystem::remove_all(name);
}

}  // namespace
}  // namespace crash_reporter
