// The session owner's token and the user's environment block, from /proc
// and the account database.
#include "platform/win32/session_user.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

constexpr DWORD kNoToken = 1008;
constexpr DWORD kNoSuchUser = 1317;
constexpr DWORD kPrivilegeNotHeld = 1314;

// Process ids in ascending order (the oldest first, barring wrap-around).
std::vector<pid_t> ProcessIds() {
  std::vector<pid_t> ids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return ids;
  while (dirent* entry = ::readdir(proc)) {
    int pid;
    // Names such as "self" or "meminfo" do not parse as numbers and are skipped.
    if (absl::SimpleAtoi(entry->d_name, &pid) && pid > 0) ids.push_back(pid);
  }
  ::closedir(proc);
  // readdir promises no order, and SessionOwnerToken relies on the lowest id coming first.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Nullopt when the process has ended since its id was listed.
std::optional<uid_t> OwnerOf(pid_t pid) {
  struct stat info;
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) {
    return std::nullopt;
  }
  return info.st_uid;
}

}  // namespace

HANDLE SessionOwnerToken(DWORD session_id) {
  // Checked before the search, so a caller without root gets the same error whether or not the
  // session exists.
  if (::geteuid() != 0) {
    SetLastError(kPrivilegeNotHeld);
    return nullptr;
  }
  for (pid_t pid : ProcessIds()) {
    DWORD session = 0;
    // Session 0 never matches, so asking for it ends in kNoToken.
    if (!ProcessIdToSessionId(static_cast<DWORD>(pid), &session) ||
        session != session_id || session == 0) {
      continue;
    }
    // The first process that still has an owner decides. If session 3 has process 812 of user 1000
    // and process 1040 of root, the token is for user 1000.
    if (std::optional<uid_t> uid = OwnerOf(pid)) {
      return Insert(std::make_shared<TokenObject>(*uid));
    }
  }
  SetLastError(kNoToken);
  return nullptr;
}

// The block comes from new[] and belongs to the caller, who must release it to match.
WCHAR* UserEnvironmentBlock(HANDLE token) {
  std::shared_ptr<TokenObject> object = Lookup<TokenObject>(token);
  if (object == nullptr) return nullptr;
  struct passwd entry;
  struct passwd* found = nullptr;
  // The strings in `entry` point into this buffer, so it has to live until the entries are built.
  char buffer[4096];
  if (::getpwuid_r(object->uid(), &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    SetLastError(kNoSuchUser);
    return nullptr;
  }
  // Kept sorted by name, as Windows environment blocks are; XDG_RUNTIME_DIR, appended below, still
  // sorts last.
  std::vector<std::string> entries = {
      std::string("HOME=") + entry.pw_dir,
      std::string("LOGNAME=") + entry.pw_name,
      "PATH=/usr/local/bin:/usr/bin:/bin",
      std::string("SHELL=") + entry.pw_shell,
      std::string("USER=") + entry.pw_name,
  };
  const std::string runtime = "/run/user/" + std::to_string(object->uid());
  struct stat info;
  // Left out when the user has no runtime folder at the moment.
  if (::stat(runtime.c_str(), &info) == 0) entries.push_back("XDG_RUNTIME_DIR=" + runtime);
  std::u16string block;
  for (const std::string& line : entries) {
    std::optional<std::u16string> wide = Utf8ToWide(line);
    if (!wide) continue;  // an account field that is not UTF-8 is left out
    block += *wide;
    block.push_back(u'\0');
  }
  // A second null ends the block: "A=1" and "B=2" become A=1, null, B=2, null, null, which is 9
  // units.
  block.push_back(u'\0');
  auto* result = new WCHAR[block.size()];
  // The size already counts the nulls, which were pushed as ordinary characters.
  std::memcpy(result, block.data(), block.size() * sizeof(WCHAR));
  return result;
}

}  // namespace kest::win32
