// Token contents as the platform lays them out: a fixed structure of
// pointers and attributes, then the SIDs it points to, in one caller buffer.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/proc_text.h"
#include "platform/win32/process_identity.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/sid.h"
#include "platform/win32/tokenapi.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

constexpr DWORD kGroupAttributes =
    SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

struct AttributedSid {
  SidBytes sid;
  DWORD attributes;
};

// The account database's entry of `uid`: primary group (the uid itself for
// a user it does not list) and every group of the user.
struct AccountGroups {
  // Starts with the uid as primary group and no others, which is what remains when the lookup
  // fails: uid 5000 without an entry yields gid 5000 and an empty list.
  explicit AccountGroups(uid_t uid) : primary(static_cast<gid_t>(uid)) {
    // The strings in `entry` point into this buffer, so it has to outlive the getgrouplist calls.
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
      return;
    }
    primary = entry.pw_gid;
    int count = 64;
    all.resize(count);
    // When the array is too small, getgrouplist returns -1 and puts the number needed in `count`:
    // a user in 70 groups gets a second call with room for 70. The last resize trims unused slots,
    // for instance 64 down to 3.
    if (::getgrouplist(entry.pw_name, entry.pw_gid, all.data(), &count) < 0) {
      all.resize(count);
      ::getgrouplist(entry.pw_name, entry.pw_gid, all.data(), &count);
    }
    all.resize(count);
  }
  gid_t primary;
  std::vector<gid_t> all;
};

// The result has at least five entries, the primary group and four well-known SIDs, so Layout and
// FixUp are not handed an empty list.
std::vector<AttributedSid> GroupsOf(const TokenObject& token) {
  std::vector<AttributedSid> groups;
  groups.push_back({GroupSid(token.gid()), kGroupAttributes});
  for (gid_t gid : token.groups()) {
    // The supplementary list may repeat the primary group, as getgrouplist's does.
    if (gid != token.gid()) groups.push_back({GroupSid(gid), kGroupAttributes});
  }
  for (SidBytes sid : {WorldSid(), AuthenticatedUsersSid(), InteractiveSid(),
                       UsersSid()}) {
    groups.push_back({std::move(sid), kGroupAttributes});
  }
  if (token.uid() == 0) groups.push_back({AdministratorsSid(), kGroupAttributes});
  return groups;
}

// The fixed part of `information_class` for `count` entries, then the SIDs.
std::vector<BYTE> Layout(size_t header, size_t first_entry,
                         const std::vector<AttributedSid>& entries) {
  // With 8-byte pointers and a 4-byte DWORD an entry takes 16 bytes, so six groups starting at
  // offset 8 put the first SID at 8 + 6 * 16 = 104. FixUp computes the same offset, and the two
  // must stay in step.
  size_t size = first_entry + entries.size() * sizeof(SID_AND_ATTRIBUTES);
  size = std::max(size, header);
  // The fixed part stays zero here. The count and the pointers are written after the copy, since
  // the pointers depend on where the caller's buffer lies.
  std::vector<BYTE> bytes(size);
  for (const AttributedSid& entry : entries) {
    bytes.insert(bytes.end(), entry.sid.begin(), entry.sid.end());
  }
  return bytes;
}

// Points the entries of `layout`, copied to `out`, at their SIDs in `out`.
void FixUp(BYTE* out, size_t first_entry,
           const std::vector<AttributedSid>& entries) {
  // The SIDs lie in the order Layout appended them, so each offset is the previous one plus that
  // SID's size.
  size_t sid_offset = first_entry + entries.size() * sizeof(SID_AND_ATTRIBUTES);
  for (size_t i = 0; i < entries.size(); ++i) {
    SID_AND_ATTRIBUTES entry = {out + sid_offset, entries[i].attributes};
    std::memcpy(out + first_entry + i * sizeof(entry), &entry, sizeof(entry));
    sid_offset += entries[i].sid.size();
  }
}

}  // namespace

// Reads the numbers after the first line that begins with `label`, stopping at a field that is not
// one. A label with nothing after it gives an empty list, not nullopt, so a process without
// supplementary groups is told apart from a missing line.
std::optional<std::vector<unsigned long>> StatusNumbers(
    const std::string& status, const std::string& label) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(label, 0) != 0) continue;
    std::istringstream fields(line.substr(label.size()));
    std::vector<unsigned long> numbers;
    for (unsigned long n; fields >> n;) numbers.push_back(n);
    return numbers;
  }
  return std::nullopt;
}

TokenObject::TokenObject(uid_t uid)
    : TokenObject(uid, AccountGroups(uid).primary, AccountGroups(uid).all) {}

// Prefers the groups the process really runs with, which can differ from the account database's.
// The database is used when the status file cannot be read or lacks either line, for instance
// after the process has gone.
std::shared_ptr<TokenObject> TokenOfProcess(pid_t pid, uid_t uid) {
  std::ifstream file(absl::StrCat("/proc/", pid, "/status"));
  std::stringstream status;
  status << file.rdbuf();
  const auto gids = StatusNumbers(status.str(), "Gid:");
  const auto groups = StatusNumbers(status.str(), "Groups:");
  if (!gids || gids->size() < 2 || !groups) {
    return std::make_shared<TokenObject>(uid);
  }
  // The Gid line holds the real, effective, saved and filesystem ids, in that order; index 1 is
  // the effective one.
  return std::make_shared<TokenObject>(
      uid, static_cast<gid_t>((*gids)[1]),
      std::vector<gid_t>(groups->begin(), groups->end()));
}

}  // namespace kest::win32

BOOL GetTokenInformation(HANDLE token,
                         TOKEN_INFORMATION_CLASS information_class,
                         LPVOID information, DWORD length,
                         PDWORD return_length) {
  using namespace kest::win32;
  if (InjectedFailure("GetTokenInformation")) return FALSE;
  std::shared_ptr<TokenObject> object = Lookup<TokenObject>(token);
  if (object == nullptr) return FALSE;
  if (return_length == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::vector<AttributedSid> entries;
  // `header` is the size of the class's structure and `first_entry` the offset of its first
  // SID_AND_ATTRIBUTES, which stays 0 where the structure begins with it.
  size_t header = 0;
  size_t first_entry = 0;
  switch (information_class) {
    case TokenUser:
      entries.push_back({UserSid(object->uid()), 0});
      header = sizeof(TOKEN_USER);
      break;
    case TokenGroups:
      entries = GroupsOf(*object);
      header = sizeof(TOKEN_GROUPS);
      first_entry = offsetof(TOKEN_GROUPS, Groups);
      break;
    case TokenIntegrityLevel:
      entries.push_back(
          {MandatoryLabelSid(object->uid() == 0 ? SECURITY_MANDATORY_SYSTEM_RID
                                                : SECURITY_MANDATORY_MEDIUM_RID),
           SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED});
      header = sizeof(TOKEN_MANDATORY_LABEL);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  const std::vector<BYTE> bytes = Layout(header, first_entry, entries);
  *return_length = static_cast<DWORD>(bytes.size());
  if (information == nullptr || length < bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* out = static_cast<BYTE*>(information);
  std::memcpy(out, bytes.data(), bytes.size());
  if (information_class == TokenGroups) {
    const DWORD count = static_cast<DWORD>(entries.size());
    // GroupCount is the first field of TOKEN_GROUPS, hence offset 0.
    std::memcpy(out, &count, sizeof(count));
  }
  FixUp(out, first_entry, entries);
  return TRUE;
}

// Makes a separate TokenObject rather than a second handle to the same one, passing on the
// source's groups instead of looking them up by uid.
BOOL DuplicateTokenEx(HANDLE existing_token, DWORD /*desired_access*/,
                      SECURITY_ATTRIBUTES* /*token_attributes*/,
                      SECURITY_IMPERSONATION_LEVEL /*impersonation_level*/,
                      TOKEN_TYPE /*token_type*/, PHANDLE new_token) {
  using namespace kest::win32;
  if (InjectedFailure("DuplicateTokenEx")) return FALSE;
  std::shared_ptr<TokenObject> object = Lookup<TokenObject>(existing_token);
  if (object == nullptr) return FALSE;
  if (new_token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *new_token = Insert(std::make_shared<TokenObject>(
      object->uid(), object->gid(), object->groups()));
  return TRUE;
}
