// Processes, image names, exit codes, token contents, SID text, environment
// blocks and sessions of the stand-ins, over real child processes.
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/process_token.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/psapi.h"
#include "platform/win32/sddl.h"
#include "platform/win32/sid.h"
#include "platform/win32/testing/child_process.h"
#include "platform/win32/testing/unprivileged_child.h"
#include "platform/win32/tokenapi.h"
#include "platform/win32/userenv.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"
#include "platform/win32/wtsapi32.h"

namespace kest::win32 {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::ChildProcess;

ChildProcess::Options Cat(std::vector<std::string> environment = {},
                          bool as_nobody = false) {
  return ChildProcess::Options{"/bin/cat", std::move(environment), as_nobody};
}

// Closes its handle at the end of the scope. A null handle, as a failed open leaves behind, is
// skipped.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The process handle is closed on return while the token stays open, so the token has to work
// without it. The caller must close the token; it is null if opening failed.
HANDLE TokenOf(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(process.get(), TOKEN_QUERY, &token));
  return token;
}

// The token information of `type`, in a buffer of exactly the size asked.
std::vector<BYTE> Information(HANDLE token, TOKEN_INFORMATION_CLASS type) {
  // The first call passes no buffer: it must fail, yet report the size needed.
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(token, type, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(size);
  // One byte too few must fail as well and report the same size, which shows that the size is
  // exact and not merely large enough.
  DWORD short_size = 0;
  EXPECT_FALSE(GetTokenInformation(token, type, buffer.data(), size - 1,
                                   &short_size));
  EXPECT_EQ(short_size, size);
  EXPECT_TRUE(GetTokenInformation(token, type, buffer.data(), size, &size));
  return buffer;
}

// A failed conversion becomes text such as "error 1337", so callers can check SIDs and failures
// with the same comparison.
std::string TextOf(PSID sid) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return absl::StrCat("error ", GetLastError());
  // Copied before LocalFree releases the converted text.
  std::string copy = text;
  LocalFree(text);
  return copy;
}

std::vector<std::string> GroupTexts(HANDLE token) {
  std::vector<BYTE> buffer = Information(token, TokenGroups);
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  std::vector<std::string> texts;
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    // The SIDs must lie inside the returned buffer, behind the group array. They are therefore
    // valid only as long as the buffer, and are turned into text here before it goes away.
    EXPECT_GE(static_cast<BYTE*>(groups->Groups[i].Sid), buffer.data());
    EXPECT_LT(static_cast<BYTE*>(groups->Groups[i].Sid),
              buffer.data() + buffer.size());
    texts.push_back(TextOf(groups->Groups[i].Sid));
  }
  return texts;
}

TEST(TokenTest, UserGroupsAndIntegrityOfAnUnprivilegedChild) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  // 4242 is an additional group that the child runs with; it has to show up below as
  // S-1-22-2-4242.
  testing::UnprivilegedChild child({4242});
  Handle token(TokenOf(child.pid()));

  std::vector<BYTE> user = Information(token.get(), TokenUser);
  EXPECT_EQ(TextOf(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid),
            "S-1-22-1-65534");
  // ElementsAre fixes both the order and the number: the primary group, the additional group, then
  // the well-known Everyone, Authenticated Users, Interactive and Users.
  EXPECT_THAT(GroupTexts(token.get()),
              ElementsAre("S-1-22-2-65534", "S-1-22-2-4242", "S-1-1-0",
                          "S-1-5-11", "S-1-5-4", "S-1-5-32-545"));
  std::vector<BYTE> label = Information(token.get(), TokenIntegrityLevel);
  const auto* mandatory = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data());
  // 8192 is 0x2000, the medium integrity level of an ordinary user.
  EXPECT_EQ(TextOf(mandatory->Label.Sid), "S-1-16-8192");
  EXPECT_EQ(mandatory->Label.Attributes,
            SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED);

  // A copy outlives the original.
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(token.get(), TOKEN_ALL_ACCESS, nullptr,
                               SecurityImpersonation, TokenPrimary, &copy));
  Handle owned_copy(copy);
  EXPECT_THAT(GroupTexts(copy), Contains("S-1-22-2-4242"));
}

TEST(TokenTest, RootIsSystemAtSystemIntegrity) {
  if (::geteuid() != 0) GTEST_SKIP() << "about root's own token";
  HANDLE raw = nullptr;
  // INVALID_HANDLE_VALUE has the same value as the current-process pseudo handle, so this opens
  // the test's own token.
  ASSERT_TRUE(OpenProcessToken(INVALID_HANDLE_VALUE, TOKEN_QUERY, &raw));
  Handle token(raw);
  std::vector<BYTE> user = Information(token.get(), TokenUser);
  // Root is shown as the local system account and not as S-1-22-1-0, the form other uids get.
  EXPECT_EQ(TextOf(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid),
            "S-1-5-18");
  EXPECT_THAT(GroupTexts(token.get()), Contains("S-1-5-32-544"));
  std::vector<BYTE> label = Information(token.get(), TokenIntegrityLevel);
  // 16384 is 0x4000, the system integrity level.
  EXPECT_EQ(TextOf(reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid),
            "S-1-16-16384");
}

TEST(TokenTest, BadArguments) {
  HANDLE raw = nullptr;
  ASSERT_TRUE(OpenProcessToken(INVALID_HANDLE_VALUE, TOKEN_QUERY, &raw));
  Handle token(raw);
  BYTE buffer[256];
  DWORD size = 0;
  // The buffer is large enough here; the null size pointer alone makes the call fail.
  EXPECT_FALSE(GetTokenInformation(token.get(), TokenUser, buffer,
                                   sizeof(buffer), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
  EXPECT_FALSE(GetTokenInformation(token.get(),
                                   static_cast<TOKEN_INFORMATION_CLASS>(3),
                                   buffer, sizeof(buffer), &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetTokenInformation(nullptr, TokenUser, buffer, sizeof(buffer),
                                   &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DuplicateTokenEx(token.get(), 0, nullptr, SecurityImpersonation,
                                TokenPrimary, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SidTextTest, Forms) {
  struct Case {
    SidBytes sid;
    const char* text;
  };
  // A SID is a revision byte, a count, six authority bytes with the highest first, then 32-bit
  // parts with the lowest byte first. The fourth case has a count of 0 and so ends after the
  // authority. In the last one the authority does not fit in 32 bits and is written in
  // hexadecimal, and four 0xFF bytes give 4294967295.
  const Case cases[] = {
      {LocalSystemSid(), "S-1-5-18"},
      {UserSid(1000), "S-1-22-1-1000"},
      {AdministratorsSid(), "S-1-5-32-544"},
      {SidBytes{1, 0, 0, 0, 0, 0, 0, 5}, "S-1-5"},
      {SidBytes{1, 1, 0x01, 0, 0, 0, 0, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF},
       "S-1-0x0100000000AB-4294967295"},
  };
  for (const Case& c : cases) {
    // The functions take a pointer to non-const data, so each case is copied first.
    SidBytes sid = c.sid;
    EXPECT_EQ(TextOf(sid.data()), c.text);
    EXPECT_TRUE(IsValidSid(sid.data()));
  }
  // Only revision 1 is valid, and a SID has at most 15 parts, so a count of 16 is refused from the
  // header alone. Both give 1337, the invalid-SID error, while a null pointer gives 87, the
  // invalid-parameter error.
  SidBytes wrong_revision = {2, 0, 0, 0, 0, 0, 0, 5};
  SidBytes too_many = {1, 16, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(TextOf(wrong_revision.data()), "error 1337");
  EXPECT_EQ(TextOf(too_many.data()), "error 1337");
  EXPECT_EQ(TextOf(nullptr), "error 87");
  EXPECT_FALSE(IsValidSid(nullptr));
}

// The entries of an environment block by name.
std::map<std::string, std::string> Entries(const WCHAR* block) {
  std::map<std::string, std::string> entries;
  // An empty string ends the block. The inner loop stops at the terminator of one entry, and the
  // increment after it moves to the next entry or to that final empty string.
  while (*block != u'\0') {
    std::string entry;
    // The cast keeps only the low byte of each unit, which is enough for ASCII names and values.
    for (; *block != u'\0'; ++block) entry.push_back(static_cast<char>(*block));
    ++block;
    const size_t equals = entry.find('=');
    // Without an equals sign the position is npos and npos + 1 wraps to 0, so the whole entry
    // becomes both name and value.
    entries[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return entries;
}

TEST(EnvironmentBlockTest, TheTokenUsersVariables) {
  HANDLE raw = nullptr;
  ASSERT_TRUE(OpenProcessToken(INVALID_HANDLE_VALUE, TOKEN_QUERY, &raw));
  Handle token(raw);
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  const std::string home = account->pw_dir;

  LPVOID block = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&block, token.get(), FALSE));
  std::map<std::string, std::string> entries =
      Entries(static_cast<WCHAR*>(block));
  DestroyEnvironmentBlock(block);
  EXPECT_EQ(entries["HOME"], home);
  EXPECT_EQ(entries["USER"], account->pw_name);
  EXPECT_EQ(entries["LOGNAME"], account->pw_name);
  EXPECT_EQ(entries["XDG_DATA_HOME"], home + "/.local/share");
  EXPECT_EQ(entries["XDG_RUNTIME_DIR"], absl::StrCat("/run/user/", ::geteuid()));
  // The five values compared above and these five names make ten, so the size check that follows
  // rules out additional variables.
  EXPECT_EQ(entries.count("SHELL") + entries.count("PATH") +
                entries.count("XDG_CONFIG_HOME") + entries.count("XDG_CACHE_HOME") +
                entries.count("XDG_STATE_HOME"),
            5u);
  EXPECT_EQ(entries.size(), 10u);

  // Inherited: the caller's variables, the user's winning.
  const char* saved_home = std::getenv("HOME");
  // Copied because setenv may invalidate the string that getenv returned.
  const std::string restore = saved_home == nullptr ? "" : saved_home;
  ::setenv("HOME", "/nowhere", 1);
  ::setenv("KEST_ENVIRONMENT_MARK", "kept", 1);
  ASSERT_TRUE(CreateEnvironmentBlock(&block, token.get(), TRUE));
  entries = Entries(static_cast<WCHAR*>(block));
  DestroyEnvironmentBlock(block);
  ::setenv("HOME", restore.c_str(), 1);
  ::unsetenv("KEST_ENVIRONMENT_MARK");
  // The account's home must win over the caller's /nowhere, while the marker, which the account
  // does not define, must come through from the caller.
  EXPECT_EQ(entries["HOME"], home);
  EXPECT_EQ(entries["KEST_ENVIRONMENT_MARK"], "kept");

  EXPECT_FALSE(CreateEnvironmentBlock(nullptr, token.get(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ProcessTest, ExitCodesOfChildren) {
  ChildProcess running(Cat());
  Handle process(OpenProcess(SYNCHRONIZE, FALSE, running.pid()));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // The exiting child waits until its handle is open: a process already
  // ended when it is opened is refused.
  int gate[2];
  // The exiting child blocks on this pipe. Nothing is ever written to it: the read returns 0 once
  // the last write end is closed, which is why the child closes its own copy first.
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t exiting = ::fork();
  if (exiting == 0) {
    ::close(gate[1]);
    char byte;
    while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(42);
  }
  ::close(gate[0]);
  // This child inherits the write end of the gate, so closing the parent's copy is not enough: the
  // exiting child sees the end of the pipe only after this one is killed too. Both must happen
  // before the first waitid, or the test would hang.
  const pid_t killed = ::fork();
  if (killed == 0) ::pause();
  Handle exiting_process(OpenProcess(SYNCHRONIZE, FALSE, exiting));
  Handle killed_process(OpenProcess(SYNCHRONIZE, FALSE, killed));
  ASSERT_NE(exiting_process.get(), nullptr);
  ASSERT_NE(killed_process.get(), nullptr);
  ::close(gate[1]);
  ::kill(killed, SIGKILL);
  // WNOWAIT waits for the end but leaves the child unreaped, so its status can still be read
  // through the open handle.
  siginfo_t info;
  ::waitid(P_PID, exiting, &info, WEXITED | WNOWAIT);
  ::waitid(P_PID, killed, &info, WEXITED | WNOWAIT);
  ASSERT_TRUE(GetExitCodeProcess(exiting_process.get(), &code));
  EXPECT_EQ(code, 42u);
  ASSERT_TRUE(GetExitCodeProcess(killed_process.get(), &code));
  // A child ended by a signal reports the bare signal number, 9 here, and not the 128 + 9 that a
  // shell would show.
  EXPECT_EQ(code, static_cast<DWORD>(SIGKILL));

  // Reaped: ended, its code gone.
  ::waitpid(exiting, nullptr, 0);
  ::waitpid(killed, nullptr, 0);
  EXPECT_FALSE(GetExitCodeProcess(exiting_process.get(), &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(GetExitCodeProcess(process.get(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
}

TEST(ProcessTest, ImageNamesAndTheirBuffers) {
  ChildProcess child(Cat());
  Handle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, child.pid()));
  // The exe link in /proc names the resolved file. Where /bin is a link to /usr/bin, the expected
  // path is /usr/bin/cat.
  const std::string path = std::filesystem::canonical("/bin/cat");
  std::string device = "\\Device\\Root" + path;
  std::replace(device.begin(), device.end(), '/', '\\');

  char name[256];
  // One more than the length is the smallest size that works, and the result leaves out the
  // terminator; the exact length must fail.
  EXPECT_EQ(K32GetProcessImageFileNameA(process.get(), name, device.size() + 1),
            device.size());
  EXPECT_EQ(name, device);
  EXPECT_EQ(K32GetProcessImageFileNameA(process.get(), name, device.size()), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  WCHAR wide[256];
  DWORD size = 256;
  ASSERT_TRUE(QueryFullProcessImageNameW(process.get(), PROCESS_NAME_NATIVE,
                                         wide, &size));
  EXPECT_EQ(size, device.size());
  EXPECT_EQ(std::u16string(wide), std::u16string(device.begin(), device.end()));
  // The plain form obeys the same limit: a size equal to the path's length has no room for the
  // terminator.
  size = static_cast<DWORD>(path.size());
  EXPECT_FALSE(QueryFullProcessImageNameW(process.get(), 0, wide, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(ProcessTest, EnumerationFillsWhatFits) {
  // Two slots are fewer than the processes running. The call still succeeds and reports only the
  // bytes it filled, and the sevens show whether the first slot was overwritten.
  DWORD ids[2] = {7, 7};
  DWORD bytes = 0;
  ASSERT_TRUE(K32EnumProcesses(ids, sizeof(ids), &bytes));
  EXPECT_EQ(bytes, sizeof(ids));
  EXPECT_EQ(ids[0], 0u);  // the idle process first
  EXPECT_FALSE(K32EnumProcesses(nullptr, 8, &bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
}

// Whether /proc/<pid>/stat has the kernel-thread flag (PF_KTHREAD in field 9).
bool HasKernelThreadFlag(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  // The process name in field 2 may itself contain spaces and parentheses, so fields are counted
  // from the last closing one. A file that could not be read gives no match and counts as no
  // kernel thread.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  unsigned long flags = 0;
  // The first word after the name is field 3. If the line ends before field 9, the flags stay 0.
  for (int number = 3; number <= 9 && fields >> field; ++number) {
    if (number == 9) flags = std::stoul(field);
  }
  constexpr unsigned long kKernelThreadFlag = 0x00200000;
  return (flags & kKernelThreadFlag) != 0;
}

TEST(ProcessTest, KernelThreadsCannotBeOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "others' processes refuse anyway";
  ASSERT_TRUE(std::filesystem::exists("/proc/2"));
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 2), nullptr);  // kthreadd
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Every other kernel thread too, whichever way it is told from a program.
  int kernel_threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // Names that are not numbers are skipped before their stat file is read.
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        !HasKernelThreadFlag(pid)) {
      continue;
    }
    ++kernel_threads;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, std::stoul(pid));
    EXPECT_EQ(process, nullptr) << pid;
    if (process != nullptr) CloseHandle(process);
    // A worker thread may end meanwhile: once it has let go of its working
    // folder it counts as a process that is gone (87), as a program would.
    const DWORD error = GetLastError();
    // With an error code, exists reports failure through it and does not throw when the process
    // vanishes during the check.
    std::error_code ignored;
    if (error == ERROR_INVALID_PARAMETER &&
        !std::filesystem::exists(entry.path() / "cwd", ignored)) {
      continue;
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << pid;
  }
  // Process 2 alone would count as one, so this proves that the loop met further kernel threads.
  EXPECT_GT(kernel_threads, 1);
}

std::string SessionText(DWORD session, WTS_INFO_CLASS type) {
  LPSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, session, type,
                                   &buffer, &bytes)) {
    return absl::StrCat("error ", GetLastError());
  }
  // The state and the id arrive as a binary DWORD. The other classes return text whose byte count
  // includes the terminator, hence the subtraction.
  std::string text = type == WTSConnectState || type == WTSSessionId
                         ? absl::StrCat(*reinterpret_cast<DWORD*>(buffer))
                         : std::string(buffer, bytes - 1);
  WTSFreeMemory(buffer);
  return text;
}

TEST(SessionTest, SessionsOfChildrenAndTheirFacts) {
  // Adding the test's own pid keeps runs that overlap apart: pid 1234 uses session 801234. The
  // child joins the session merely by having the id in its environment.
  const DWORD session = 800000 + static_cast<DWORD>(::getpid());
  ChildProcess child(Cat({absl::StrCat("XDG_SESSION_ID=", session)}));

  PWTS_SESSION_INFOA sessions = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions,
                                    &count));
  std::map<DWORD, std::pair<std::string, WTS_CONNECTSTATE_CLASS>> found;
  for (DWORD i = 0; i < count; ++i) {
    // The names are copied into strings because the array is freed right after the loop.
    found[sessions[i].SessionId] = {sessions[i].pWinStationName,
                                    sessions[i].State};
  }
  WTSFreeMemory(sessions);
  EXPECT_EQ(found[0], std::make_pair(std::string("Services"), WTSDisconnected));
  EXPECT_EQ(found[session], std::make_pair(std::string("Console"), WTSActive));

  EXPECT_EQ(SessionText(session, WTSUserName), ::getpwuid(::geteuid())->pw_name);
  EXPECT_EQ(SessionText(session, WTSWinStationName), "Console");
  // The state is printed as a number, and WTSActive is 0.
  EXPECT_EQ(SessionText(session, WTSConnectState), "0");
  EXPECT_EQ(SessionText(session, WTSSessionId), absl::StrCat(session));
  EXPECT_EQ(SessionText(0, WTSUserName), "");
  // The caller's own session by the current-session id.
  DWORD own = 0;
  ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &own));
  EXPECT_EQ(SessionText(WTS_CURRENT_SESSION, WTSSessionId), absl::StrCat(own));
  // Nothing runs in the next session number, so it does not exist; an unknown information class in
  // a session that does exist gives 87 instead.
  EXPECT_EQ(SessionText(session + 1, WTSUserName), "error 7022");
  EXPECT_EQ(SessionText(session, static_cast<WTS_INFO_CLASS>(99)), "error 87");
  EXPECT_FALSE(WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 2, &sessions,
                                     &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HANDLE token = nullptr;
  // Only root may fetch a session's token, so for other users the test ends once the refusal is
  // checked.
  if (::geteuid() != 0) {
    EXPECT_FALSE(WTSQueryUserToken(session, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    return;
  }
  ASSERT_TRUE(WTSQueryUserToken(session, &token));
  Handle owned(token);
  std::vector<BYTE> user = Information(token, TokenUser);
  EXPECT_EQ(TextOf(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid),
            "S-1-5-18");
  // The session existed only through this child, so once it is reaped the same query finds no
  // session. Session 0 differs: it exists but has no user, which gives ERROR_NO_TOKEN.
  child.Reap();
  EXPECT_FALSE(WTSQueryUserToken(session, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CTX_WINSTATION_NOT_FOUND));
  EXPECT_FALSE(WTSQueryUserToken(0, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

}  // namespace
}  // namespace kest::win32
