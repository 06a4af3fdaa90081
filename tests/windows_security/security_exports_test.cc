// The security-descriptor, data-protection, known-folder and full-screen
// exports through the built shared library, as the host calls them: results,
// the last-error slot, the log lines and the isolate calls.
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "absl/flags/reflection.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/testing/unprivileged_child.h"
#include "tests/bridge/native_library.h"
#include "tests/support/fake_dart_host.h"
#include "tests/support/subprocess.h"

namespace kest::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using DWORD = uint32_t;
// Crosses the C boundary by value in both directions, so field order and widths must match the
// library's. Input bytes stay the caller's; returned bytes are the caller's to free.
struct SerializedData {
  unsigned char* data;
  uint64_t length;
};

constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kInvalidData = 13;
constexpr DWORD kFileNotFound = 2;
constexpr DWORD kInvalidAcl = 1336;
constexpr DWORD kInvalidSecurityDescr = 1338;
// The top bit is set and DWORD is unsigned, so the log line shows this as 2148073483 and not as a
// negative number.
constexpr DWORD kBadKeyState = 0x8009000B;
using win32::testing::kNobody;

// The exports of this group, found in the library as the host finds them.
struct SecurityExports {
  // Takes the path first and the SDDL second. Both have the same type, so the compiler would not
  // notice a swap.
  DWORD (*set_security_from_sddl)(const char16_t*, const char16_t*);
  SerializedData (*crypt_protect_data)(SerializedData);
  SerializedData (*crypt_unprotect_data)(SerializedData);
  char16_t* (*known_folder_for_pid)(DWORD);
  bool (*is_full_screen_exclusive_app_running)();
  // The reader of the last-error slot, when the library has it.
  DWORD (*get_last_error)();

  static SecurityExports Load(void* library) {
    SecurityExports e;
    // Deduces the function type from the field and fails the test if the name is not found.
    auto bind = [library](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          dlsym(library, name));
      EXPECT_NE(function, nullptr) << name;
    };
    bind(e.set_security_from_sddl, "ffi_SetSecurityFromSddl");
    bind(e.crypt_protect_data, "ffi_CryptProtectData");
    bind(e.crypt_unprotect_data, "ffi_CryptUnprotectData");
    bind(e.known_folder_for_pid, "ffi_SHGetKnownFolderPathForAppDataLocalAndPid");
    bind(e.is_full_screen_exclusive_app_running,
         "ffi_IsFullScreenExclusiveAppRunning");
    // Looked up without `bind` because it may be absent. The pointer is then null, and ExpectSlot
    // checks nothing.
    e.get_last_error =
        reinterpret_cast<DWORD (*)()>(dlsym(library, "ff_GetLastError"));
    return e;
  }
};

std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

mode_t ModeOf(const std::string& path) {
  // lstat describes a link itself and not its target. The mask drops the file type, so 0100600
  // becomes 0600, and keeps the permission and set-id bits.
  struct stat info;
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Changes a flag for the whole process, so the caller has to put it back. The assertions leave
// this function only; the calling test carries on.
void SetLibraryFlag(const char* name, const std::string& value) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
  ASSERT_NE(flag, nullptr) << name;
  std::string error;
  ASSERT_TRUE(flag->ParseFrom(value, &error)) << error;
}

// The library's LocalAlloc and CoTaskMemAlloc blocks come from the C heap
// that this process shares with it, as the host's LocalFree and
// CoTaskMemFree would release them.
void FreeLibraryBlock(void* block) { std::free(block); }

class SecurityExportsTest : public win32::testing::TempFolderTest {
 protected:
  void SetUp() override {
    // Runs before anything below uses folder_.
    TempFolderTest::SetUp();
    const NativeLibrary& library = NativeLibrary::Get();
    exports_ = SecurityExports::Load(library.handle);
    library.register_dart_interop(FakeDartHost::event_function(),
                                  FakeDartHost::log_function(0),
                                  FakeDartHost::sessions_changed_function());
    ASSERT_EQ(library.initialize_api_dl(FakeDartHost::api_data()), 0);
    // Gives this thread a current isolate, which the security export can leave and enter again.
    // The next lines send the data folder into the temporary folder, so tests do not touch the
    // user's own.
    FakeDartHost::SetCurrentIsolate(kIsolate);
    ::setenv("XDG_DATA_HOME", folder_.Child("data").c_str(), 1);
    // Drops whatever set-up recorded, so the line and isolate lists in a test start empty.
    FakeDartHost::Get().Reset();
  }
  void TearDown() override {
    // The isolate and the environment variable outlast a test, so both are cleared for the next
    // one.
    FakeDartHost::SetCurrentIsolate(nullptr);
    ::unsetenv("XDG_DATA_HOME");
  }

  // Checks the slot when the library exports its reader (ff_GetLastError
  // comes with the pass-through exports).
  void ExpectSlot(DWORD expected) {
    if (exports_.get_last_error != nullptr) {
      EXPECT_EQ(exports_.get_last_error(), expected);
    }
  }

  std::vector<std::string> Lines() { return FakeDartHost::Get().line_texts(); }

  // root/{file, sub/deep_file, link -> ../outside}, files 0600, folders 0755.
  std::string MakeTree() {
    const std::string root = folder_.Child("root");
    EXPECT_EQ(::mkdir(root.c_str(), 0755), 0);
    EXPECT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    for (const std::string& file :
         {root + "/file", root + "/sub/deep_file", folder_.Child("outside")}) {
      // The temporary stream closes at the end of the statement, so the file is written out before
      // its mode is set.
      std::ofstream(file) << "x";
      // Set explicitly because a new file's mode depends on the umask. The exact 0600 is what
      // later shows whether a file was changed.
      EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    // The target is relative to the link's own folder, so it leads out of root to the file beside
    // it.
    EXPECT_EQ(::symlink("../outside", (root + "/link").c_str()), 0);
    return root;
  }

  // A made-up handle that serves as a recognizable value: it shows up as 0x5ec0 in the recorded
  // isolate calls. It is const and not constexpr because a reinterpret_cast is not a constant
  // expression.
  static inline const auto kIsolate =
      reinterpret_cast<Dart_Isolate>(uintptr_t{0x5ec0});
  SecurityExports exports_{};
};

TEST_F(SecurityExportsTest, TreeResetAppliesTheDaclOutsideTheIsolate) {
  const std::string root = MakeTree();
  // The first entry gives the owner full access and the second gives everyone read access, hence 7
  // for the owner and 4 each for group and others. Both are inherited by files and folders, but NP
  // ends the second after one level, so deep_file keeps the owner's part alone.
  EXPECT_EQ(exports_.set_security_from_sddl(
                Wide(root).c_str(), u"D:PAI(A;OICI;FA;;;OW)(A;OICINP;FR;;;WD)"),
            0u);
  ExpectSlot(0);
  EXPECT_EQ(ModeOf(root), 0744u);
  EXPECT_EQ(ModeOf(root + "/file"), 0744u);
  EXPECT_EQ(ModeOf(root + "/sub"), 0744u);
  EXPECT_EQ(ModeOf(root + "/sub/deep_file"), 0700u);  // NP stops at depth 1
  EXPECT_EQ(ModeOf(folder_.Child("outside")), 0600u);  // the link not followed
  // The tree walk can take long, so the thread leaves its isolate for it and enters the same one
  // again. The order of the list matters.
  EXPECT_THAT(FakeDartHost::Get().isolate_calls(),
              ElementsAre("CurrentIsolate", "ExitIsolate", "EnterIsolate(0x5ec0)"));
  EXPECT_EQ(FakeDartHost::CurrentIsolateOfThisThread(), kIsolate);
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(SecurityExportsTest, SddlFailuresChangeNothing) {
  const std::string root = MakeTree();
  struct Case {
    const char16_t* sddl;
    DWORD error;
    const char* line;
    bool leaves_isolate;
  };
  // The first two do not parse, one for its rights and one for a missing bracket, and give
  // different codes. O:BA does parse, but it names an owner and no DACL, which has its own error
  // and line.
  const Case cases[] = {
      {u"D:(A;;ROB;;;WD)", kInvalidAcl,
       "ERROR: ConvertStringSecurityDescriptorToSecurityDescriptorW failed: 1336",
       false},
      {u"D:(A;;GA;;;WD", kInvalidParameter,
       "ERROR: ConvertStringSecurityDescriptorToSecurityDescriptorW failed: 87",
       false},
      {u"O:BA", kInvalidSecurityDescr, "ERROR: SDDL does not contain a DACL", false},
      {u"", kInvalidSecurityDescr, "ERROR: SDDL does not contain a DACL", false},
      {nullptr, kInvalidParameter,
       "ERROR: ConvertStringSecurityDescriptorToSecurityDescriptorW failed: 87",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeDartHost::Get().Reset();
    EXPECT_EQ(exports_.set_security_from_sddl(Wide(root).c_str(), c.sddl), c.error);
    ExpectSlot(c.error);
    EXPECT_THAT(Lines(), ElementsAre(c.line));
    // The SDDL is checked before the isolate is left, so a bad string causes no isolate calls at
    // all.
    EXPECT_THAT(FakeDartHost::Get().isolate_calls(), IsEmpty());
    // The modes MakeTree gave, so nothing was applied before the failure.
    EXPECT_EQ(ModeOf(root), 0755u);
    EXPECT_EQ(ModeOf(root + "/file"), 0600u);
  }
}

TEST_F(SecurityExportsTest, TreeResetFailureIsStoredAndLogged) {
  const std::u16string missing = Wide(folder_.Child("missing"));
  // The SDDL is valid here, so the failure comes from the reset step, as the name in the log line
  // shows.
  EXPECT_EQ(exports_.set_security_from_sddl(missing.c_str(), u"D:(A;;GA;;;WD)"),
            kFileNotFound);
  ExpectSlot(kFileNotFound);
  EXPECT_THAT(Lines(), ElementsAre("ERROR: TreeResetNamedSecurityInfoW failed: 2"));
  FakeDartHost::Get().Reset();
  // A null path is not refused up front: the valid SDDL is converted first, and then the reset
  // step reports 87.
  EXPECT_EQ(exports_.set_security_from_sddl(nullptr, u"D:(A;;GA;;;WD)"),
            kInvalidParameter);
  EXPECT_THAT(Lines(), ElementsAre("ERROR: TreeResetNamedSecurityInfoW failed: 87"));
}

TEST_F(SecurityExportsTest, DataProtectionRoundTrip) {
  // 15 bytes. The length passed below has bit 32 set as well, making 4294967311, and its low half
  // is still 15.
  std::string plain = "protected bytes";
  // Only the low 32 bits of the length count.
  const SerializedData sealed = exports_.crypt_protect_data(
      {reinterpret_cast<unsigned char*>(plain.data()),
       (uint64_t{1} << 32) | plain.size()});
  ASSERT_NE(sealed.data, nullptr);
  // The blob carries more than the plain bytes. Its length comes back with the upper half clear,
  // although the input had a bit set there.
  EXPECT_GT(sealed.length, plain.size());
  EXPECT_LT(sealed.length, uint64_t{1} << 32);
  const SerializedData opened = exports_.crypt_unprotect_data(sealed);
  ASSERT_NE(opened.data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(opened.data), opened.length), plain);
  EXPECT_THAT(Lines(), IsEmpty());
  // `sealed` is kept for the damage check below and freed at the end.
  FreeLibraryBlock(opened.data);

  // A damaged blob.
  sealed.data[sealed.length - 1] ^= 1;
  // One flipped bit in the last byte must be noticed, and the result is then empty, with no partly
  // opened data.
  const SerializedData damaged = exports_.crypt_unprotect_data(sealed);
  EXPECT_EQ(damaged.data, nullptr);
  EXPECT_EQ(damaged.length, 0u);
  ExpectSlot(kInvalidData);
  EXPECT_THAT(Lines(), ElementsAre("ERROR: Error crypting data: 13"));
  FreeLibraryBlock(sealed.data);
}

TEST_F(SecurityExportsTest, AnotherUsersBlobDoesNotOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  const std::string key_folder = folder_.Child("nobody_key");
  ASSERT_EQ(::mkdir(key_folder.c_str(), 0700), 0);
  // The child runs as nobody and has to be able to use its key folder, which root created.
  ASSERT_EQ(::chown(key_folder.c_str(), kNobody, kNobody), 0);
  // Opens the enclosing temporary folder as well, since nobody must pass through it to reach the
  // key folder.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  const SubprocessResult child = RunSubprocess(
      {KEST_DPAPI_CHILD_PATH, "--user=65534:65534", "protect", key_folder, "theirs"},
      {});
  ASSERT_TRUE(child.exited && child.exit_code == 0) << child.stderr_text;
  ASSERT_TRUE(absl::StartsWith(child.stdout_text, "ok ")) << child.stdout_text;
  // The child prints "ok ", the blob in hex and a newline. Dropping the first 3 characters and the
  // newline leaves the hex. StripSuffix returns a view into the substr temporary, which lives
  // until the end of this statement.
  std::string blob = absl::HexStringToBytes(
      absl::StripSuffix(child.stdout_text.substr(3), "\n"));
  const SerializedData result = exports_.crypt_unprotect_data(
      {reinterpret_cast<unsigned char*>(blob.data()), blob.size()});
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(result.length, 0u);
  // The blob is intact but was sealed under another user's key, so the error differs from the 13
  // of a damaged one.
  ExpectSlot(kBadKeyState);
  EXPECT_THAT(Lines(),
              ElementsAre(absl::StrCat("ERROR: Error crypting data: ", kBadKeyState)));
}

TEST_F(SecurityExportsTest, KnownFolderOfOwnProcess) {
  char16_t* path = exports_.known_folder_for_pid(static_cast<DWORD>(::getpid()));
  ASSERT_NE(path, nullptr);
  // The folder set as XDG_DATA_HOME in SetUp, which shows that the variable is honoured for our
  // own process.
  EXPECT_EQ(std::u16string(path), Wide(folder_.Child("data")));
  FreeLibraryBlock(path);
  EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(SecurityExportsTest, KnownFolderOfAnUnprivilegedChild) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  win32::testing::UnprivilegedChild child;
  ASSERT_GT(child.pid(), 0);
  char16_t* path = exports_.known_folder_for_pid(static_cast<DWORD>(child.pid()));
  ASSERT_NE(path, nullptr);
  const struct passwd* nobody = ::getpwuid(kNobody);
  ASSERT_NE(nobody, nullptr);
  // The default below nobody's home folder and not the XDG_DATA_HOME of this process, so the
  // answer follows the process asked about.
  EXPECT_EQ(std::u16string(path), Wide(std::string(nobody->pw_dir) + "/.local/share"));
  FreeLibraryBlock(path);
}

TEST_F(SecurityExportsTest, NotificationStates) {
  struct Case {
    const char* state;
    bool full_screen;
    const char* line;
  };
  const Case cases[] = {
      {"5", false, "INFO: User notification state: 5"},  // the default
      {"3", true, "INFO: User notification state: 3"},   // Direct3D full screen
      {"4", false, "INFO: User notification state: 4"},  // presentation mode
      {"2", false, "INFO: User notification state: 2"},  // busy
      {"0", false, "ERROR: Error querying user notification state: 13"},
  };
  // State 3 is the one case that gives true. The last case gives false because the query itself
  // fails with 13, which only the log line tells apart from a quiet state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    SetLibraryFlag("test_user_notification_state", c.state);
    FakeDartHost::Get().Reset();
    EXPECT_EQ(exports_.is_full_screen_exclusive_app_running(), c.full_screen);
    EXPECT_THAT(Lines(), ElementsAre(c.line));
  }
  // Flags outlive the test, so the default goes back for whichever test runs next.
  SetLibraryFlag("test_user_notification_state", "5");
}

// Null pointers and values that name nothing: each export answers with its
// failure value, the slot holds the platform's error, and nothing crashes.
TEST_F(SecurityExportsTest, BadInput) {
  const std::u16string folder = Wide(folder_.path());
  struct Case {
    const char* name;
    // Lambdas without captures convert to this pointer type, so one table can cover exports with
    // different signatures. Each returns whether its export gave its failure value.
    bool (*call)(const SecurityExports&, const std::u16string&);
    DWORD slot;
  };
  const Case cases[] = {
      {"SetSecurityFromSddl null path",
       [](const SecurityExports& e, const std::u16string&) {
         return e.set_security_from_sddl(nullptr, u"D:") == kInvalidParameter;
       },
       kInvalidParameter},
      {"SetSecurityFromSddl null sddl",
       [](const SecurityExports& e, const std::u16string& f) {
         return e.set_security_from_sddl(f.c_str(), nullptr) == kInvalidParameter;
       },
       kInvalidParameter},
      {"SetSecurityFromSddl both null",
       [](const SecurityExports& e, const std::u16string&) {
         return e.set_security_from_sddl(nullptr, nullptr) == kInvalidParameter;
       },
       kInvalidParameter},
      {"CryptProtectData null data with a length",
       [](const SecurityExports& e, const std::u16string&) {
         const SerializedData r = e.crypt_protect_data({nullptr, 16});
         return r.data == nullptr && r.length == 0;
       },
       kInvalidParameter},
      {"CryptUnprotectData null",
       [](const SecurityExports& e, const std::u16string&) {
         // With length 0 the null pointer is acceptable, but no bytes make no valid blob: error
         // 13. The next case claims 32 bytes behind a null pointer, which is an invalid parameter.
         const SerializedData r = e.crypt_unprotect_data({nullptr, 0});
         return r.data == nullptr && r.length == 0;
       },
       kInvalidData},
      {"CryptUnprotectData null data with a length",
       [](const SecurityExports& e, const std::u16string&) {
         const SerializedData r = e.crypt_unprotect_data({nullptr, 32});
         return r.data == nullptr && r.length == 0;
       },
       kInvalidParameter},
      {"known folder of process 0",
       [](const SecurityExports& e, const std::u16string&) {
         return e.known_folder_for_pid(0) == nullptr;
       },
       kInvalidParameter},
      {"known folder of a process that does not exist",
       [](const SecurityExports& e, const std::u16string&) {
         // Far above the largest process id Linux allows, 4194304, so no process can have it.
         return e.known_folder_for_pid(0x7ffffff0) == nullptr;
       },
       kInvalidParameter},
      {"known folder of process 0xFFFFFFFF",
       [](const SecurityExports& e, const std::u16string&) {
         return e.known_folder_for_pid(0xFFFFFFFF) == nullptr;
       },
       kInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDartHost::Get().Reset();
    EXPECT_TRUE(c.call(exports_, folder));
    // Read straight after the call, before another export can store a new error.
    ExpectSlot(c.slot);
    const std::vector<std::string> lines = Lines();
    // Asserted before lines[0] is used, and it also shows that a failure is logged once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(absl::StartsWith(lines[0], "ERROR: ")) << lines[0];
    // The line ends with the code the slot holds, for example ": 87", so the log and the host see
    // the same error.
    EXPECT_TRUE(absl::EndsWith(lines[0], absl::StrCat(": ", c.slot))) << lines[0];
  }
}

}  // namespace
}  // namespace kest::testing
