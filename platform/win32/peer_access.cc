// The peer's SIDs (its user, its primary and supplementary groups, and the
// aliases every local user holds) checked against a descriptor's DACL.
//
// How the aliases map onto Linux: SY and BA are root; WD, AU, IU and BU are
// every local user (there are no anonymous or network logons here); OW and
// CO are the object's owner.
#include "platform/win32/peer_access.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/access_check.h"
#include "platform/win32/securitybaseapi.h"
#include "platform/win32/sid.h"
#include "platform/win32/winnt.h"

namespace kest::win32 {
namespace {

constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;
constexpr ACCESS_MASK kWriteDac = 0x00040000;

// The supplementary groups on the "Groups:" line of /proc/<pid>/status;
// none when the process is gone.
std::vector<gid_t> SupplementaryGroups(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::vector<gid_t> groups;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Groups:", 0) != 0) continue;
    std::istringstream numbers(line.substr(7));
    for (unsigned long gid; numbers >> gid;) {
      groups.push_back(static_cast<gid_t>(gid));
    }
    break;
  }
  return groups;
}

std::vector<SidBytes> PeerSids(const PeerCredentials& peer, uid_t owner_uid) {
  std::vector<SidBytes> sids = {UserSid(peer.uid), GroupSid(peer.gid),
                                WorldSid(),        AuthenticatedUsersSid(),
                                InteractiveSid(),  UsersSid()};
  for (gid_t gid : SupplementaryGroups(peer.pid)) sids.push_back(GroupSid(gid));
  if (peer.uid == 0) sids.push_back(AdministratorsSid());
  if (peer.uid == owner_uid) {
    sids.push_back(OwnerRightsSid());
    sids.push_back(CreatorOwnerSid());
  }
  return sids;
}

// Owner, SYSTEM and administrators full access; everyone read.
std::vector<AceView> DefaultDacl(uid_t owner_uid) {
  return {
      {ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, UserSid(owner_uid)},
      {ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, LocalSystemSid()},
      {ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, AdministratorsSid()},
      {ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, WorldSid()},
  };
}

bool HasOwnerRightsEntry(const std::vector<AceView>& aces) {
  const SidBytes owner_rights = OwnerRightsSid();
  for (const AceView& ace : aces) {
    if (ace.sid == owner_rights) return true;
  }
  return false;
}

}  // namespace

bool PeerIsGranted(const void* descriptor, uid_t owner_uid,
                   const PeerCredentials& peer, DWORD desired_access) {
  std::vector<AceView> aces;
  if (descriptor == nullptr) {
    aces = DefaultDacl(owner_uid);
  } else {
    BOOL present = FALSE;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorDacl(const_cast<void*>(descriptor), &present,
                                   &dacl, &defaulted)) {
      return false;
    }
    if (!present || dacl == nullptr) return true;  // no DACL: everyone
    std::optional<std::vector<AceView>> read = ReadAces(dacl);
    if (!read) return false;
    aces = std::move(*read);
  }
  const std::vector<SidBytes> sids = PeerSids(peer, owner_uid);
  ACCESS_MASK desired = MapGenericFileRights(desired_access & ~kMaximumAllowed);
  // The owner may always read and change the DACL unless an owner-rights
  // entry says otherwise.
  if (peer.uid == owner_uid && !HasOwnerRightsEntry(aces)) {
    desired &= ~(READ_CONTROL | kWriteDac);
  }
  if (desired == 0 && (desired_access & kMaximumAllowed) != 0) {
    return GrantedRights(aces, sids) != 0;
  }
  return GrantsAll(aces, sids, desired);
}

}  // namespace kest::win32
