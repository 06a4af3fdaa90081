// The local application-data folder from the environment or the password
// database.
#include "platform/win32/local_app_data.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kest::win32 {
namespace {

// Picks the folder from the environment first when uid is the process's effective user, then falls
// back to AccountHome, which reads the account's home directory. The environment describes the
// caller alone, so a lookup for another user skips it.
std::string AccountHome(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && entry.pw_dir != nullptr && entry.pw_dir[0] == '/') {
    return entry.pw_dir;
  }
  return std::string();
}

}  // namespace

std::string LocalAppDataFolderOf(uid_t uid) {
  if (uid == ::geteuid()) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // Returned without a suffix, while a home directory gets one: /home/u becomes
    // /home/u/.local/share.
    if (data_home != nullptr && data_home[0] == '/') return data_home;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
      return std::string(home) + "/.local/share";
    }
  }
  const std::string home = AccountHome(uid);
  // An empty home stays empty and does not become the absolute path /.local/share.
  return home.empty() ? home : home + "/.local/share";
}

}  // namespace kest::win32
