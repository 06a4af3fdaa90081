// The process, SID, session and integrity-level exports through the built
// shared library, as the host calls them, over real child processes:
// results, the last-error slot and the log lines.
#include <dlfcn.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/strip.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/child_process.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/testing/temp_folder.h"
#include "tests/bridge/native_library.h"
#include "tests/support/fake_dart_host.h"

namespace kest::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

using DWORD = uint32_t;
using win32::testing::ChildProcess;

// Win32 error codes as the last-error slot holds them. The log lines end with the same number in
// decimal, as in "Error getting process name: 122".
constexpr DWORD kAccessDenied = 5;
constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kInsufficientBuffer = 122;
constexpr DWORD kNoToken = 1008;
constexpr DWORD kPrivilegeNotHeld = 1314;
constexpr DWORD kSessionNotFound = 7022;
// What the integrity-level export returns on failure, having no null to return; the last-error
// slot then gives the reason.
constexpr DWORD kNoValue = 0xFFFFFFFF;
// Windows mandatory integrity levels. The tests expect the system level for root and the medium
// level for other users.
constexpr DWORD kMediumIntegrity = 0x2000;
constexpr DWORD kSystemIntegrity = 0x4000;

// The exports as typed function pointers. dlsym knows no types, so each signature here must match
// the library's by hand.
struct ProcessExports {
  int32_t (*enumerate_processes)(void (*)(char*, int64_t));
  char16_t* (*path_for_process_id)(DWORD);
  int32_t (*is_process_running)(DWORD);
  DWORD (*current_windows_session_id)();
  char* (*sid_from_process_id)(DWORD);
  char* (*sid_from_windows_session_id)(DWORD);
  void (*get_active_windows_session_ids)(DWORD**, uint64_t*);
  void (*delete_active_windows_session_ids)(DWORD*);
  DWORD (*process_integrity_level)(DWORD);
  char16_t* (*known_folder_for_session_id)(DWORD);
  DWORD (*get_last_error)();

  static ProcessExports Load(void* library) {
    ProcessExports e;
    // Takes the pointer type from the field it fills, so a signature is written once, in the
    // struct. A missing export fails the test under its own name.
    auto bind = [library](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          dlsym(library, name));
      EXPECT_NE(function, nullptr) << name;
    };
    bind(e.enumerate_processes, "ffi_EnumerateProcesses");
    bind(e.path_for_process_id, "ffi_PathForProcessId");
    bind(e.is_process_running, "ffi_IsProcessRunning");
    bind(e.current_windows_session_id, "ffi_CurrentWindowsSessionId");
    bind(e.sid_from_process_id, "ffi_SidFromProcessId");
    bind(e.sid_from_windows_session_id, "ffi_SidFromWindowsSessionId");
    bind(e.get_active_windows_session_ids, "ffi_GetActiveWindowsSessionIds");
    bind(e.delete_active_windows_session_ids,
         "ffi_DeleteActiveWindowsSessionIds");
    bind(e.process_integrity_level, "ffi_ProcessIntegrityLevel");
    bind(e.known_folder_for_session_id,
         "ffi_SHGetKnownFolderPathForAppDataLocalAndSessionId");
    // The prefix is ff_ here, not ffi_ as in the names above; dlsym needs the exact spelling.
    bind(e.get_last_error, "ff_GetLastError");
    return e;
  }
};

// What the enumeration callback received, in order (null names as "").
std::vector<std::pair<std::string, int64_t>>& Reported() {
  // The enumeration callback carries no context, so its results collect in one process-wide vector
  // that SetUp empties. There is no lock, and tests read it right after the call, which relies on
  // every callback having run by then.
  static auto* reported = new std::vector<std::pair<std::string, int64_t>>;
  return *reported;
}

void CollectProcess(char* image_path, int64_t process_id) {
  // A null name has to be replaced before a std::string is built from it. The closing marker is
  // therefore stored as an empty name with id -1.
  Reported().emplace_back(image_path == nullptr ? "" : image_path, process_id);
  std::free(image_path);  // the host's ffi_FreeHandle
}

// Gives the device form in which enumeration reports a path: /bin/cat becomes
// \Device\Root\bin\cat. The path export returns the plain form instead.
std::string DeviceForm(const std::string& path) {
  return "\\Device\\Root" + absl::StrReplaceAll(path, {{"/", "\\"}});
}

// Copies a string the library allocated and frees it, so a result can be compared in one
// expression. Null becomes "(null)", which fails a comparison readably instead of crashing.
std::string TakeText(char* text) {
  std::string copy = text == nullptr ? "(null)" : text;
  std::free(text);
  return copy;
}

std::u16string TakeWide(char16_t* text) {
  std::u16string copy = text == nullptr ? u"(null)" : text;
  std::free(text);
  return copy;
}

// Widens byte by byte, which is right for ASCII paths; a multi-byte UTF-8 character would not
// become the matching UTF-16.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

std::string OwnSid() {
  // Root appears as the local system account, S-1-5-18. Any other user id is appended to S-1-22-1,
  // so user 1000 gives S-1-22-1-1000.
  return ::geteuid() == 0 ? "S-1-5-18" : absl::StrCat("S-1-22-1-", ::geteuid());
}

// A session id no other process on this machine is in.
DWORD UnusedSessionId() { return 700000 + static_cast<DWORD>(::getpid()); }

class ProcessExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const NativeLibrary& library = NativeLibrary::Get();
    exports_ = ProcessExports::Load(library.handle);
    library.register_dart_interop(FakeDartHost::event_function(),
                                  FakeDartHost::log_function(0),
                                  FakeDartHost::sessions_changed_function());
    ASSERT_EQ(library.initialize_api_dl(FakeDartHost::api_data()), 0);
    // Emptied last, so that lines logged during set-up do not count in tests that expect an exact
    // list or none.
    FakeDartHost::Get().Reset();
    Reported().clear();
  }

  std::vector<std::string> Lines() { return FakeDartHost::Get().line_texts(); }

  ProcessExports exports_{};
};

// Ids for which every export fails to open a process.
std::vector<DWORD> BogusIds() {
  ChildProcess ended(ChildProcess::Options{});
  const DWORD reaped = static_cast<DWORD>(ended.pid());
  // Reaping frees the process entry; a child that has merely ended would still have one. Linux
  // hands out ids in rising order, so this one is unlikely to be reused while a test runs.
  ended.Reap();
  return {0, 0xFFFFFFFF, reaped};
}

TEST_F(ProcessExportsTest, EnumerationNamesProcessesAndEndsOnce) {
  ChildProcess child(ChildProcess::Options{});
  const int32_t failures = exports_.enumerate_processes(&CollectProcess);

  ASSERT_FALSE(Reported().empty());
  // The callback's last call is the end marker, a null name with id -1, which tells the host that
  // no more processes follow.
  EXPECT_EQ(Reported().back(), std::make_pair(std::string(), int64_t{-1}));
  const auto ends = std::count(Reported().begin(), Reported().end(),
                               std::make_pair(std::string(), int64_t{-1}));
  EXPECT_EQ(ends, 1);
  // Two processes known to exist, this one and the child, must appear under their resolved
  // executable paths.
  EXPECT_THAT(Reported(),
              Contains(Pair(DeviceForm(std::filesystem::read_symlink(
                                "/proc/self/exe")),
                            int64_t{::getpid()})));
  EXPECT_THAT(Reported(),
              Contains(Pair(DeviceForm(std::filesystem::canonical("/bin/cat")),
                            int64_t{child.pid()})));
  EXPECT_THAT(Reported(), Not(Contains(Pair(::testing::_, int64_t{0}))));

  // Every id found is either named or counted, the idle process neither.
  const std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  int found = 0;
  ASSERT_TRUE(absl::StartsWith(lines[0], "INFO: EnumProcesses found "));
  ASSERT_TRUE(absl::SimpleAtoi(
      absl::StripPrefix(absl::StripSuffix(lines[0], " processes"),
                        "INFO: EnumProcesses found "),
      &found));
  // Takes the idle process off the count found and the marker off the calls received. With 10
  // found, 7 named and 2 failures: 10 - 1 = 9, and 8 - 1 + 2 = 9.
  EXPECT_EQ(found - 1, static_cast<int>(Reported().size()) - 1 + failures);
}

TEST_F(ProcessExportsTest, EnumerationFailuresStillEndWithTheMarker) {
  // The forced failure applies to one call, so the null-callback case further down fails for its
  // own reason.
  win32::testing::FailNextCall("K32EnumProcesses", kAccessDenied);
  EXPECT_EQ(exports_.enumerate_processes(&CollectProcess), -1);
  // A host waiting for the marker still gets it when nothing could be enumerated.
  EXPECT_THAT(Reported(), ElementsAre(Pair("", -1)));
  EXPECT_EQ(exports_.get_last_error(), kAccessDenied);

  EXPECT_EQ(exports_.enumerate_processes(nullptr), -1);
  EXPECT_EQ(exports_.get_last_error(), kInvalidParameter);
}

TEST_F(ProcessExportsTest, PathOfAProcess) {
  EXPECT_EQ(TakeWide(exports_.path_for_process_id(::getpid())),
            Wide(std::filesystem::read_symlink("/proc/self/exe")));
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(ProcessExportsTest, PathLongerThanTheBufferFails) {
  win32::testing::TempFolder folder;
  // Each round adds a folder name of 40 characters, within the file-name limit of 255, until the
  // whole path has 300 or more.
  std::string program = folder.Child("");
  while (program.size() < 300) program += std::string(40, 'p') + "/";
  std::filesystem::create_directories(program);
  program += "cat";
  // A real copy, since a symbolic link would resolve to the short path of /bin/cat.
  std::filesystem::copy_file("/bin/cat", program);
  ChildProcess child(ChildProcess::Options{program, {}, false});

  EXPECT_EQ(exports_.path_for_process_id(child.pid()), nullptr);
  EXPECT_EQ(exports_.get_last_error(), kInsufficientBuffer);
  EXPECT_THAT(Lines(), ElementsAre("ERROR: Error getting process name: 122"));
}

TEST_F(ProcessExportsTest, RunningExitedAndBogusProcesses) {
  ChildProcess child(ChildProcess::Options{});
  EXPECT_TRUE(exports_.is_process_running(child.pid()));
  EXPECT_TRUE(exports_.is_process_running(::getpid()));
  child.Finish();  // a zombie: ended, not yet reaped
  // The zombie still has a process entry, so this false comes from its having ended. For the bogus
  // ids below the process cannot be opened at all, which the error shows.
  EXPECT_FALSE(exports_.is_process_running(child.pid()));
  for (DWORD id : BogusIds()) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(exports_.is_process_running(id));
    EXPECT_EQ(exports_.get_last_error(), kInvalidParameter);
  }
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(ProcessExportsTest, BogusIdsFailWithTheOpenError) {
  // Made once, before the loop, because each call starts and reaps a child.
  const std::vector<DWORD> ids = BogusIds();
  for (DWORD id : ids) {
    SCOPED_TRACE(id);
    FakeDartHost::Get().Reset();
    EXPECT_EQ(exports_.path_for_process_id(id), nullptr);
    EXPECT_EQ(exports_.get_last_error(), kInvalidParameter);
    EXPECT_EQ(exports_.sid_from_process_id(id), nullptr);
    EXPECT_EQ(exports_.get_last_error(), kInvalidParameter);
    EXPECT_EQ(exports_.process_integrity_level(id), kNoValue);
    EXPECT_EQ(exports_.get_last_error(), kInvalidParameter);
    // One line per export, in the order called. The reset at the top of the loop keeps the lines
    // of the previous id out.
    EXPECT_THAT(
        Lines(),
        ElementsAre("ERROR: Error opening process for process path: 87",
                    "ERROR: Error opening process for SID: 87",
                    "ERROR: Error opening process for integrity level: 87"));
  }
}

TEST_F(ProcessExportsTest, SidAndIntegrityLevelOfOurOwnProcess) {
  EXPECT_EQ(TakeText(exports_.sid_from_process_id(::getpid())), OwnSid());
  EXPECT_EQ(exports_.process_integrity_level(::getpid()),
            ::geteuid() == 0 ? kSystemIntegrity : kMediumIntegrity);
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(ProcessExportsTest, SidAndIntegrityLevelOfAnUnprivilegedChild) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child as nobody";
  // The last option starts the child as user 65534, so the results must describe the child's user
  // and not the root user asking.
  ChildProcess child(ChildProcess::Options{"/bin/cat", {}, true});
  EXPECT_EQ(TakeText(exports_.sid_from_process_id(child.pid())),
            "S-1-22-1-65534");
  EXPECT_EQ(exports_.process_integrity_level(child.pid()), kMediumIntegrity);
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(ProcessExportsTest, AnotherUsersProcessIsRefusedWithoutPrivilege) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may open every process";
  // Process 1 exists and belongs to root, so the error is access denied (5) and not the invalid
  // parameter (87) of an id that names nothing.
  EXPECT_EQ(exports_.sid_from_process_id(1), nullptr);
  EXPECT_EQ(exports_.get_last_error(), kAccessDenied);
  EXPECT_EQ(exports_.process_integrity_level(1), kNoValue);
  EXPECT_EQ(exports_.get_last_error(), kAccessDenied);
}

TEST_F(ProcessExportsTest, CurrentSessionIsOurs) {
  DWORD expected = 0;
  const char* session = std::getenv("XDG_SESSION_ID");
  // Set to 0 again because a failed SimpleAtoi may have changed it. A session name such as "c2" is
  // not a number and counts as session 0.
  if (session == nullptr || !absl::SimpleAtoi(session, &expected)) expected = 0;
  EXPECT_EQ(exports_.current_windows_session_id(), expected);
}

// The active sessions, as a vector; the out-pointer must stay as it was
// when the count is 0.
std::vector<DWORD> ActiveSessions(const ProcessExports& exports) {
  // `ids` starts out pointing at a local, so any write to it can be seen. The odd starting count
  // shows that the export really stores 0.
  DWORD sentinel = 0;
  DWORD* ids = &sentinel;
  uint64_t count = 12345;
  exports.get_active_windows_session_ids(&ids, &count);
  if (count == 0) {
    EXPECT_EQ(ids, &sentinel);
    return {};
  }
  // The array belongs to the library, so its contents are copied before it goes back. With a count
  // of 0 there is nothing to give back, and `ids` still points at the local.
  std::vector<DWORD> copy(ids, ids + count);
  exports.delete_active_windows_session_ids(ids);
  return copy;
}

TEST_F(ProcessExportsTest, ChildrenWithASessionIdMakeItActive) {
  // Process 4321 would use session 704321. The check that follows makes sure it is not active
  // before the children exist.
  const DWORD session = UnusedSessionId();
  EXPECT_THAT(ActiveSessions(exports_), Not(Contains(session)));
  {
    const std::string in_session = absl::StrCat("XDG_SESSION_ID=", session);
    // Under root the first child runs as nobody and the second as root. The SID expected below is
    // therefore that of the first and cannot come from the second.
    ChildProcess child(
        ChildProcess::Options{"/bin/cat", {in_session}, ::geteuid() == 0});
    ChildProcess second(ChildProcess::Options{"/bin/cat", {in_session}, false});
    const std::vector<DWORD> active = ActiveSessions(exports_);
    // Two processes share the session, yet it must be listed once.
    EXPECT_EQ(std::count(active.begin(), active.end(), session), 1);
    EXPECT_THAT(active, Not(Contains(0u)));  // the services session never is
    if (::geteuid() == 0) {
      // The session's user is that of its first process.
      EXPECT_EQ(TakeText(exports_.sid_from_windows_session_id(session)),
                "S-1-22-1-65534");
      const passwd* nobody = ::getpwuid(65534);
      ASSERT_NE(nobody, nullptr);
      EXPECT_EQ(TakeWide(exports_.known_folder_for_session_id(session)),
                Wide(std::string(nobody->pw_dir) + "/.local/share"));
    } else {
      // Asking for a session's user token takes a privilege that an ordinary user lacks, even for
      // a session of their own processes.
      EXPECT_EQ(exports_.sid_from_windows_session_id(session), nullptr);
      EXPECT_EQ(exports_.get_last_error(), kPrivilegeNotHeld);
    }
  }
  // Both children were destroyed at the end of the block, so the session must have gone with them.
  EXPECT_THAT(ActiveSessions(exports_), Not(Contains(session)));
}

TEST_F(ProcessExportsTest, NoSessionsLeaveTheIdsUntouched) {
  // A failed enumeration looks the same to the caller as no sessions: a count of 0 and an
  // untouched pointer.
  win32::testing::FailNextCall("WTSEnumerateSessionsA", kAccessDenied);
  DWORD sentinel = 0;
  DWORD* ids = &sentinel;
  uint64_t count = 12345;
  exports_.get_active_windows_session_ids(&ids, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ids, &sentinel);
  exports_.get_active_windows_session_ids(nullptr, nullptr);  // no crash
  exports_.delete_active_windows_session_ids(nullptr);
}

TEST_F(ProcessExportsTest, SessionTokenFailures) {
  struct Case {
    DWORD session;
    DWORD error;  // as root
  };
  // Two different failures for root: session 0 exists but has no user token, while the unused id
  // names no session.
  for (const Case& c : {Case{0, kNoToken}, Case{UnusedSessionId(), kSessionNotFound}}) {
    SCOPED_TRACE(c.session);
    // Without root the missing privilege is reported first, whatever the session, so both cases
    // then give 1314.
    const DWORD error = ::geteuid() == 0 ? c.error : kPrivilegeNotHeld;
    FakeDartHost::Get().Reset();
    EXPECT_EQ(exports_.sid_from_windows_session_id(c.session), nullptr);
    EXPECT_EQ(exports_.get_last_error(), error);
    EXPECT_EQ(exports_.known_folder_for_session_id(c.session), nullptr);
    EXPECT_EQ(exports_.get_last_error(), error);
    // The two exports fail with the same code but word their lines differently, so a log shows
    // which one was called.
    EXPECT_THAT(Lines(),
                ElementsAre(absl::StrCat("ERROR: Error getting user token: ", error),
                            absl::StrCat("ERROR: Error getting user token for "
                                         "known folder path: ",
                                         error)));
  }
}

}  // namespace
}  // namespace kest::testing
