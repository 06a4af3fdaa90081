// Process and token handles, the known folder of a token's user, and the
// shell notification state.
#include "platform/win32/process_token.h"

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/win32/combaseapi.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/shellapi.h"
#include "platform/win32/shlobj.h"
#include "platform/win32/testing/notification_state.h"
#include "platform/win32/testing/unprivileged_child.h"
#include "platform/win32/winerror.h"

namespace {

using kest::win32::testing::UnprivilegedChild;

// Widens byte by byte, which is right for ASCII text only; UTF-8 sequences would not be decoded.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// The known folder of the process's user, or "error <hresult>".
std::u16string KnownFolderOfProcess(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (process == nullptr) return u"no process";
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, token, &path);
  std::u16string text = SUCCEEDED(result) ? std::u16string(path) : u"error";
  // Runs on the failure path too, where path is null and there is nothing to free.
  CoTaskMemFree(path);
  EXPECT_TRUE(CloseHandle(token));
  EXPECT_TRUE(CloseHandle(process));
  return text;
}

TEST(ProcessTokenTest, KnownFolderOfOwnProcessFollowsTheEnvironment) {
  ::setenv("XDG_DATA_HOME", "/var/tmp/kest-data-home", 1);
  EXPECT_EQ(KnownFolderOfProcess(::getpid()), u"/var/tmp/kest-data-home");
  PWSTR path = nullptr;
  // A null token stands for the caller, so it must give the same folder as the token of the
  // caller's own process.
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), S_OK);
  EXPECT_EQ(std::u16string(path), u"/var/tmp/kest-data-home");
  CoTaskMemFree(path);
  // A relative value is no folder: the home's ~/.local/share is used.
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/var/tmp/kest-home", 1);
  EXPECT_EQ(KnownFolderOfProcess(::getpid()), u"/var/tmp/kest-home/.local/share");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(ProcessTokenTest, KnownFolderOfAnotherUsersProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  UnprivilegedChild child;
  ASSERT_GT(child.pid(), 0);
  const struct passwd* nobody = ::getpwuid(65534);
  ASSERT_NE(nobody, nullptr);
  // The expected folder is built from the account's home directory, not from this process's HOME
  // or XDG_DATA_HOME, which describe a different user.
  EXPECT_EQ(KnownFolderOfProcess(child.pid()),
            Wide(std::string(nobody->pw_dir) + "/.local/share"));
}

TEST(ProcessTokenTest, OpenProcessErrors) {
  SetLastError(0);
  // This id is positive as a pid_t, so it passes the range check, yet lies above the largest pid
  // Linux hands out. The refusal therefore comes from the process lookup, whereas id 0 below is
  // turned away before it.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0x7ffffff0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x123450), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The pseudo handle needs no table lookup, so the call gets as far as the check for a null
  // token.
  EXPECT_FALSE(OpenProcessToken(INVALID_HANDLE_VALUE, TOKEN_QUERY, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
  // A closed process handle, and a handle of the wrong kind.
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, ::getpid());
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
  // Only the process handle is closed. The token is an object of its own and stays open, which
  // makes it the wrong-kind case in the loop.
  ASSERT_TRUE(CloseHandle(process));
  HANDLE other = nullptr;
  for (HANDLE wrong : {process, token}) {
    // Cleared on each round, so that the second handle cannot pass on the error left by the first.
    SetLastError(0);
    EXPECT_FALSE(OpenProcessToken(wrong, TOKEN_QUERY, &other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_TRUE(CloseHandle(token));
}

// Without privilege another user's process cannot be opened.
TEST(ProcessTokenTest, AnotherUsersProcessWithoutPrivilegeIsDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The user id is given up last, because changing the groups and the group id needs the
    // privilege that setuid drops.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(100);
    }
    // The exit status carries the outcome to the parent: 100 when the ids could not be dropped,
    // 101 when the open succeeded, otherwise the last error. ERROR_ACCESS_DENIED is 5, so it fits
    // in the eight bits of an exit status and differs from both markers.
    const bool opened = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, parent) != nullptr;
    ::_exit(opened ? 101 : static_cast<int>(GetLastError()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ERROR_ACCESS_DENIED);
}

TEST(ProcessTokenTest, KnownFolderErrors) {
  // Starts as a non-null dummy, so the null check after the next failing call proves that the call
  // itself cleared it.
  PWSTR path = reinterpret_cast<PWSTR>(0x10);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, nullptr), E_INVALIDARG);
  const KNOWNFOLDERID other = {0xF1B32785, 0x6FBA, 0x4FCF, {0, 0, 0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(SHGetKnownFolderPath(other, 0, nullptr, &path), E_INVALIDARG);
  EXPECT_EQ(path, nullptr);
  // OpenProcessToken takes this same value as the calling process, but as a token it is refused as
  // a bad argument.
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, INVALID_HANDLE_VALUE, &path),
            E_INVALIDARG);
  // A handle that is open but no token.
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, ::getpid());
  ASSERT_NE(process, nullptr);
  // A live handle of the wrong kind is reported twice, in the HRESULT and as the last error.
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, process, &path),
            HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(path, nullptr);
  EXPECT_TRUE(CloseHandle(process));
}

TEST(NotificationStateTest, DefaultSetAndFailing) {
  // Starts with a value other than the expected one, so the comparison shows that the query wrote
  // it.
  QUERY_USER_NOTIFICATION_STATE state = QUNS_APP;
  ASSERT_EQ(SHQueryUserNotificationState(&state), S_OK);
  EXPECT_EQ(state, QUNS_ACCEPTS_NOTIFICATIONS);
  kest::win32::testing::SetUserNotificationStateForTesting(QUNS_BUSY);
  ASSERT_EQ(SHQueryUserNotificationState(&state), S_OK);
  EXPECT_EQ(state, QUNS_BUSY);
  // Setting 0 makes the query itself fail instead of reporting a state.
  kest::win32::testing::SetUserNotificationStateForTesting(0);
  EXPECT_EQ(SHQueryUserNotificationState(&state), E_FAIL);
  // The set state outlasts a single query. Restoring the default first means the E_INVALIDARG
  // below can only come from the null pointer, and later tests find the usual state.
  kest::win32::testing::SetUserNotificationStateForTesting(QUNS_ACCEPTS_NOTIFICATIONS);
  EXPECT_EQ(SHQueryUserNotificationState(nullptr), E_INVALIDARG);
}

}  // namespace
