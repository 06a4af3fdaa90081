// CreateEnvironmentBlock from the account database entry of a token's user.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/userenv.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

// Builds a UTF-16 environment block for a token's user, or for the current process when there is
// no token. Variables are gathered in a sorted map, first from the caller's environment if
// inheritance is asked for, then from the account entry, which overrides inherited names. The map
// is then flattened into one heap array, which the caller owns and gives back through
// DestroyEnvironmentBlock.
extern char** environ;

namespace kest::win32 {
namespace {

using Variables = std::map<std::string, std::string>;

std::string SystemPath(bool root) {
  return root ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
              : "/usr/local/bin:/usr/bin:/bin";
}

// The user's variables, or false when the account database has no entry.
bool AddUserVariables(uid_t uid, Variables* variables) {
  // The strings in the passwd entry point into this buffer, so they are copied into the map before
  // it goes away.
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // A failed lookup returns non-zero, while a missing user returns 0 with a null result; both
  // count as no entry.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  const std::string home = entry.pw_dir != nullptr ? entry.pw_dir : "/";
  (*variables)["HOME"] = home;
  (*variables)["USER"] = entry.pw_name;
  (*variables)["LOGNAME"] = entry.pw_name;
  (*variables)["SHELL"] =
      entry.pw_shell != nullptr && entry.pw_shell[0] != '\0' ? entry.pw_shell
                                                             : "/bin/sh";
  (*variables)["PATH"] = SystemPath(uid == 0);
  (*variables)["XDG_DATA_HOME"] = home + "/.local/share";
  (*variables)["XDG_CONFIG_HOME"] = home + "/.config";
  (*variables)["XDG_CACHE_HOME"] = home + "/.cache";
  (*variables)["XDG_STATE_HOME"] = home + "/.local/state";
  (*variables)["XDG_RUNTIME_DIR"] = absl::StrCat("/run/user/", uid);
  return true;
}

Variables CallerVariables() {
  Variables variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // Skips entries without "=" or with an empty name.
    if (equals == nullptr || equals == *entry) continue;
    // Splits at the first "=", so "A=b=c" gives the value "b=c". With duplicate names emplace
    // keeps the first.
    variables.emplace(std::string(*entry, static_cast<size_t>(equals - *entry)),
                      std::string(equals + 1));
  }
  return variables;
}

// Each "name=value" ends in a NUL and one more NUL ends the block, so A=1 and B=2 give
// "A=1\0B=2\0\0".
std::u16string Block(const Variables& variables) {
  std::u16string block;
  for (const auto& [name, value] : variables) {
    utf_internal::AppendUtf8AsUtf16(absl::StrCat(name, "=", value),
                                    /*strict=*/false, &block);
    block.push_back(u'\0');
  }
  // With no variables the block is still two NULs, the same ending a filled block has.
  if (block.empty()) block.push_back(u'\0');
  block.push_back(u'\0');
  return block;
}

}  // namespace
}  // namespace kest::win32

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
  using namespace kest::win32;
  if (InjectedFailure("CreateEnvironmentBlock")) return FALSE;
  if (environment == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Variables variables = inherit ? CallerVariables() : Variables();
  if (token == nullptr) {
    // Without a token only PATH is set; everything else comes from the caller, or is absent when
    // not inheriting.
    variables["PATH"] = SystemPath(::geteuid() == 0);
  } else {
    std::shared_ptr<TokenObject> object = Lookup<TokenObject>(token);
    if (object == nullptr) return FALSE;
    // Runs after the caller's variables are in the map, so the user's HOME, PATH and the rest
    // replace inherited ones.
    if (!AddUserVariables(object->uid(), &variables)) {
      SetLastError(ERROR_NO_SUCH_USER);
      return FALSE;
    }
  }
  const std::u16string block = Block(variables);
  auto* copy = new WCHAR[block.size()];
  // Copies by size, since the block contains NULs that would stop a string copy early.
  std::copy(block.begin(), block.end(), copy);
  *environment = copy;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
  // Must match the array new of WCHAR in CreateEnvironmentBlock, hence the cast back. A null block
  // is a no-op.
  delete[] static_cast<WCHAR*>(environment);
  return TRUE;
}
