// The crash exports as the host calls them: registration, annotations,
// memory ranges, client id, pipe name, report status, stderr redirection
// and the crash triggers, through the loaded library.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/crash/crash_exports_library.h"
#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/testing/stderr_capture.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/types.h"
#include "platform/win32/winerror.h"
#include "platform/win32/utf_conversion.h"

namespace {

using ::kest::testing::Annotations;
using ::kest::testing::CrashExports;
using ::kest::testing::Exports;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Calls the crash exports inside the test process, with a handler path that does not exist, and
// checks their results, their log lines and the files they leave. Each fixture test gets its own
// temporary data folder through XDG_DATA_HOME, and most of them then call Register to install a
// handler object whose process failed to start. That object and its annotations belong to the
// process and not to the fixture, so a test that relies on them registers again. Cases that need
// an untouched library, or that end the process or redirect its stderr, run in a child process.
class CrashExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kest-crash-exports-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why `name` is a writable array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    // Set before any registration, as the library builds its database folder below this directory.
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    Exports();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Registers product "Prod" with a handler path that does not exist: the
  // start fails, the handler stays in the slot.
  bool Register(const char16_t* product = u"Prod") {
    // The second key ends in a lone high surrogate, which has no valid UTF-8 form, so that pair is
    // dropped while its neighbours are kept. "ver" collides with the annotation that registration
    // sets itself.
    const WCHAR* keys[] = {u"team", u"bad\xD800", u"ver"};
    const WCHAR* values[] = {u"blue", u"x", u"host"};
    return Exports().register_crash_handler(product, u"", u"Duskharbor",
                                            MissingHandler().c_str(), keys,
                                            values, 3, nullptr, 0);
  }
  std::u16string MissingHandler() const {
    return *kest::win32::Utf8ToWide(root_ + "/none/crashpad_handler.exe");
  }
  // Repeats the layout the library uses below XDG_DATA_HOME, so the two must change together.
  std::string DatabaseFolder(const std::string& product = "Prod") const {
    return root_ + "/Vostra/" + product + "/CrashReporting/Crashpad";
  }

  std::string root_;
  // Text() returns everything captured since construction. A test that wants just the newest lines
  // has to cut off what it saw before.
  crashpad::testing::StderrCapture capture_;
};

// Fresh processes (threadsafe death-test style): the slot is empty and the
// crash-dump logging has no destination yet.
TEST(CrashExportsBeforeRegistrationDeathTest, FailuresAreSilentUntilTheFirstRegistration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation inside the child would not reach the parent, so the checks are gathered
  // in `ok` and reported as the exit code. The empty pattern matches whatever the child prints;
  // silence is tested by the inner capture instead.
  EXPECT_EXIT(
      {
        const CrashExports& e = Exports();
        bool ok = true;
        std::string text;
        {
          crashpad::testing::StderrCapture capture;
          char buffer[8] = "xxxxxxx";
          e.get_client_id(buffer, sizeof buffer);
          ok = ok && buffer[0] == '\0';
          ok = ok && !e.add_memory_range(buffer, 1);
          ok = ok && !e.remove_memory_range(buffer, 1);
          ok = ok && !e.dump_status(nullptr, nullptr, nullptr);
          ok = ok && !e.ffi_DumpStatus();
          e.update_annotation("k", "v");
          e.send_simulated_crash_report();
          char** keys = nullptr;
          char** values = nullptr;
          ok = ok && e.get_annotations(&keys, &values) == 0;
          ok = ok && keys != nullptr && values != nullptr;  // two empty blocks
          e.CoTaskMemFree(keys);
          e.CoTaskMemFree(values);
          text = capture.Text();
        }
        _exit(ok && text.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CrashExportsTest, FailedStartStillInstallsTheHandlerAndItsDatabase) {
  // The first registration of a process switches the logging on; its own
  // early lines are dropped, so look at the second one's.
  EXPECT_FALSE(Register());
  // The length of this text marks where the second registration's output starts.
  std::string first = capture_.Text();
  EXPECT_FALSE(Register());
  std::string text = capture_.Text().substr(first.size());
  EXPECT_THAT(text, HasSubstr("Invalid key string."));
  EXPECT_THAT(text, HasSubstr("Can't find crash handler " + root_ +
                              "/none/crashpad_handler.exe"));
  EXPECT_THAT(text, HasSubstr("Failed to start crash handler process."));
  // The match is exact, so the key with the bad surrogate must be absent. The version passed was
  // empty, which gives "debug", and that wins over the caller's own "ver" = "host".
  EXPECT_THAT(Annotations(),
              UnorderedElementsAre(Pair("ver", "debug"), Pair("prod", "Duskharbor"),
                                   Pair("team", "blue")));
  // The start created the database and switched uploads on.
  std::ifstream settings(DatabaseFolder() + "/settings.dat");
  std::string settings_text(std::istreambuf_iterator<char>(settings), {});
  EXPECT_THAT(settings_text, HasSubstr("uploads_enabled=1\n"));

  Exports().update_annotation("ver", "2.0");
  // A null key is ignored without harm to the annotations already set.
  Exports().update_annotation(nullptr, "dropped");
  EXPECT_EQ(Annotations()["ver"], "2.0");
  EXPECT_THAT(capture_.Text(), HasSubstr("update_annotation: ver = 2.0"));
}

TEST_F(CrashExportsTest, ReRegistrationStartsAFreshHandlerAndEmptyProductIsUnknown) {
  Register();
  Exports().update_annotation("gone", "soon");
  // The exact match at the end must hold without either key: "gone" disappears with the old
  // handler, and "panic_message" is not listed among these annotations.
  Exports().update_annotation("panic_message", "kept");
  // A null product leaves "prod" empty but still needs a folder name, which becomes "Unknown". The
  // null arrays go with a count of 0.
  EXPECT_FALSE(Exports().ffi_RegisterCrashHandler(nullptr, nullptr, nullptr,
                                                  MissingHandler().c_str(),
                                                  nullptr, nullptr, 0));
  EXPECT_THAT(capture_.Text(),
              HasSubstr("InitCrashHandler: Crash handler already initialized, "
                        "will reinitialize."));
  EXPECT_THAT(Annotations(),
              UnorderedElementsAre(Pair("ver", "debug"), Pair("prod", "")));
  EXPECT_TRUE(std::filesystem::is_directory(DatabaseFolder("Unknown")));
}

TEST_F(CrashExportsTest, ClientIdAndPipeNameRespectTheBufferSize) {
  Register();
  char id[64];
  Exports().get_client_id(id, sizeof id);
  // A UUID in text form has 32 hex digits and 4 hyphens. With the terminator it needs 37 bytes,
  // the size named in the truncation message below.
  ASSERT_EQ(std::strlen(id), 36u);
  EXPECT_THAT(capture_.Text(), HasSubstr(std::string("get_client_id guid is: ") + id));

  char small[8] = "zzzzzzz";
  // A size of 4 leaves room for three characters and the terminator. The 'z' at index 4 must
  // survive, which shows that nothing is written past the given size.
  Exports().get_client_id(small, 4);
  EXPECT_EQ(std::string(small, 4), std::string(id, 3) + '\0');
  EXPECT_EQ(small[4], 'z');
  EXPECT_THAT(capture_.Text(),
              HasSubstr("Truncating string: bufsize expected=37 got=4"));

  // With a null buffer or a size of 0 the exports return before they log, so the captured text
  // must stay identical.
  std::string before = capture_.Text();
  Exports().get_client_id(nullptr, 10);
  Exports().get_client_id(small, 0);
  Exports().get_ipc_pipe_name(nullptr, 10);
  Exports().get_ipc_pipe_name(small, 0);
  EXPECT_EQ(capture_.Text(), before);  // nothing at all

  // No handler process: an empty name, and only the first byte written.
  char pipe[300];
  // Filled with a known letter so that each byte the export writes can be told from an untouched
  // one.
  std::memset(pipe, 'p', sizeof pipe);
  Exports().get_ipc_pipename(pipe);
  EXPECT_EQ(pipe[0], '\0');
  EXPECT_EQ(pipe[1], 'p');
  EXPECT_THAT(capture_.Text(), HasSubstr("get_ipc_pipename pipe name is:\n"));
}

TEST_F(CrashExportsTest, GetAnnotationsOutPointersAndAFailedAllocation) {
  Register();
  // A junk non-null value, so the check for null proves that the export cleared the pointer even
  // though the other argument was null. It is not dereferenced.
  char** keys = reinterpret_cast<char**>(1);
  EXPECT_EQ(Exports().get_annotations(&keys, nullptr), 0u);
  EXPECT_EQ(keys, nullptr);
  char** values = reinterpret_cast<char**>(1);
  // Makes the next allocation fail. The export must then report 0 and clear both pointers, so the
  // caller has nothing to free.
  kest::win32::testing::FailNextCall("CoTaskMemAlloc", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Exports().get_annotations(&keys, &values), 0u);
  EXPECT_EQ(keys, nullptr);
  EXPECT_EQ(values, nullptr);
  // Must come before Annotations(), whose export call allocates again.
  kest::win32::testing::ClearInjectedFailures();
  EXPECT_EQ(Annotations().size(), 3u);
}

TEST_F(CrashExportsTest, WerModuleNeedsAConnectedHandlerAndValidPath) {
  Register();
  // 0xC3 opens a two-byte UTF-8 sequence, and "(" cannot continue it, so the path is refused
  // before any registration is tried.
  EXPECT_FALSE(Exports().register_wer_module("bad\xc3("));
  EXPECT_THAT(capture_.Text(), HasSubstr("register_wer_module: Invalid dll path"));
  // This path converts, so the call gets one step further and fails because no handler process is
  // connected.
  EXPECT_FALSE(Exports().register_wer_module("/lib/x.so"));
  EXPECT_THAT(capture_.Text(),
              HasSubstr("register_wer_module: calling WER registration with "
                        "path: /lib/x.so."));
  EXPECT_THAT(capture_.Text(), HasSubstr("RegisterWerModule: no handler connected"));
}

TEST_F(CrashExportsTest, SimulatedCrashWithoutAHandlerProcessReturns) {
  Register();
  Exports().send_simulated_crash_report();
  Exports().ffi_SendSimulatedCrashReport();
  std::string text = capture_.Text();
  // Both exports log the same line. The second search starts one character after the first match,
  // so it succeeds just when the line was written twice.
  size_t first = text.find("send_simulated_crash_report: triggering crash dump");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("send_simulated_crash_report: triggering crash dump", first + 1),
            std::string::npos);
  EXPECT_THAT(text, HasSubstr("DumpWithoutCrash: no handler connected"));
}

TEST_F(CrashExportsTest, MemoryRangesAndStackTracesAtTheirLimits) {
  Register();
  // 64 one-byte ranges fill the bag and byte 65 is the one refused. Nothing here removes the
  // ranges, so the buffer is static and its addresses stay valid after the test returns.
  static char memory[65];
  EXPECT_FALSE(Exports().remove_memory_range(memory, 1));
  EXPECT_THAT(capture_.Text(),
              HasSubstr("Failed to remove memory region, range not found."));
  // The bytes are adjacent, yet each takes a place of its own: the bag counts ranges and does not
  // merge neighbours.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(Exports().add_memory_range(memory + i, 1));
  EXPECT_FALSE(Exports().add_memory_range(memory + 64, 1));
  EXPECT_THAT(capture_.Text(),
              HasSubstr("Failed to insert memory region, bag is likely full."));

  // One character more than 16384. The log line must carry the whole text and its full length.
  Exports().update_stack_traces(std::string(16385, 's').c_str());
  EXPECT_THAT(capture_.Text(),
              HasSubstr("update_stack_traces: updated annotation:" +
                        std::string(16385, 's') + ". --Length = 16385"));
  // Null is taken as an empty text, with length 0.
  Exports().update_stack_traces(nullptr);
  EXPECT_THAT(capture_.Text(),
              HasSubstr("update_stack_traces: updated annotation:. --Length = 0"));
}

TEST_F(CrashExportsTest, DumpStatusCountsASeededDatabase) {
  Register();
  // Opens the database that the registration created. It would give null if that folder held none,
  // hence the assertion.
  auto database = crashpad::CrashReportDatabase::InitializeWithoutCreating(
      base::FilePath(*kest::win32::Utf8ToWide(DatabaseFolder())));
  ASSERT_NE(database, nullptr);
  crashpad::UUID uuid;
  // This report gets no further call and stays pending. `uuid` is overwritten by each
  // StoreNewReport, so the skip below applies to the second report and the upload to the third,
  // giving one of each kind.
  ASSERT_EQ(database->StoreNewReport("MDMP", 10, &uuid),
            crashpad::CrashReportDatabase::kNoError);
  ASSERT_EQ(database->StoreNewReport("MDMP", 20, &uuid),
            crashpad::CrashReportDatabase::kNoError);
  ASSERT_EQ(database->SkipReportUpload(uuid), crashpad::CrashReportDatabase::kNoError);
  ASSERT_EQ(database->StoreNewReport("MDMP", 30, &uuid),
            crashpad::CrashReportDatabase::kNoError);
  ASSERT_EQ(database->RecordUploadComplete(uuid, "srv", 40),
            crashpad::CrashReportDatabase::kNoError);

  // Starting at -1 tells an output that was not written from a real count of 0.
  int32_t pending = -1, uploaded = -1, skipped = -1;
  ASSERT_TRUE(Exports().dump_status(&pending, &uploaded, &skipped));
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(uploaded, 1);
  EXPECT_EQ(skipped, 1);
  int32_t only = -1;
  // Each output may be null on its own; the ones that are given are still filled.
  ASSERT_TRUE(Exports().dump_status(nullptr, &only, nullptr));
  EXPECT_EQ(only, 1);
  EXPECT_TRUE(Exports().ffi_DumpStatus());
  EXPECT_THAT(capture_.Text(), HasSubstr("Crash server ID: srv\n"));
}

TEST_F(CrashExportsTest, DumpStatusWithoutADatabaseFails) {
  // A database folder that is a file: no database can be made.
  std::filesystem::create_directories(root_ + "/Vostra/Prod/CrashReporting");
  // The temporary stream closes at the end of this statement, so the file is in place before
  // Register runs.
  std::ofstream(root_ + "/Vostra/Prod/CrashReporting/Crashpad") << "file";
  EXPECT_FALSE(Register());
  EXPECT_THAT(capture_.Text(), HasSubstr("Could not open crashpad settings"));
  int32_t pending = -1;
  EXPECT_FALSE(Exports().dump_status(&pending, nullptr, nullptr));
  // On failure the output keeps its old value.
  EXPECT_EQ(pending, -1);
  EXPECT_THAT(capture_.Text(),
              HasSubstr("dump_status: failed FAILED_PRECONDITION: Crashpad "
                        "database is missing"));
}

TEST_F(CrashExportsTest, RedirectStderrStaysInTheProductFolder) {
  EXPECT_FALSE(Exports().redirect_stderr("Prod", nullptr));
  // In "a/../../b.txt" the first ".." cancels "a" and the second one leaves the folder. The
  // leading backslash and "C:" are rooted or drive forms under Windows path rules, and 0xFF cannot
  // occur in UTF-8.
  for (const char* bad : {"../escape.txt", "/tmp/abs.txt", "a/../../b.txt",
                          "\\rooted.txt", "C:x.txt", "bad\xff.txt"}) {
    EXPECT_FALSE(Exports().redirect_stderr("Prod", bad)) << bad;
  }
  // "../escape.txt" taken from the Prod folder would land here, one level up.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/Vostra/escape.txt"));
  // The redirection itself runs in a forked child, so this process keeps
  // its stderr.
  std::string log = root_ + "/Vostra/Prod/stderr.txt";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // This test registers nothing, so the product folder has to come from redirect_stderr itself.
    bool ok = Exports().redirect_stderr("Prod", "stderr.txt");
    fputs("after redirect\n", stderr);
    fflush(stderr);
    // _exit keeps the child from running the parent's exit handlers and the remaining tests. It
    // does not flush stdio, so the fflush has to come first.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(log);
  // Full equality: the log may hold the text written after the redirection and nothing else.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "after redirect\n");
}

TEST(CrashTriggerDeathTest, UndefinedInstructionAndBreakpointEndTheProcess) {
  // The threadsafe style runs the binary again for each child, so the triggers fire without a
  // handler registered by an earlier test in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Exports().trigger_ud2_crash(), ::testing::KilledBySignal(SIGILL), "");
  EXPECT_EXIT(Exports().trigger_debugbreak(), ::testing::KilledBySignal(SIGTRAP), "");
}

}  // namespace
