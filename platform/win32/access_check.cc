// DACL entries read from the platform's layout and evaluated in order.
#include "platform/win32/access_check.h"

#include <algorithm>

#include "platform/win32/winnt.h"

namespace kest::win32 {
namespace {

// Turns the raw bytes of an access control list into typed entries and works out what those
// entries allow a set of SIDs. ReadAces comes first and does the bounds checks, so the evaluators
// only walk a vector. Both evaluators share one filter and one generic mapping, but one may stop
// early on a fixed request while the other collects rights to the end of the list.
constexpr ACCESS_MASK kFileAllAccess = 0x001F01FF;
constexpr ACCESS_MASK kFileGenericExecute = 0x001200A0;

WORD GetWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift, since p[3] << 24 as an int could reach the sign bit.
DWORD GetDword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

bool Holds(const std::vector<SidBytes>& sids, const SidBytes& sid) {
  return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

bool Applies(const AceView& ace, const std::vector<SidBytes>& sids) {
  return (ace.flags & INHERIT_ONLY_ACE) == 0 && Holds(sids, ace.sid);
}

}  // namespace

// The memory behind `acl` must really hold as many bytes as its size field claims; only that field
// bounds the walk.
std::optional<std::vector<AceView>> ReadAces(const ACL* acl) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(acl);
  if (bytes[0] != ACL_REVISION) return std::nullopt;
  const size_t size = GetWord(bytes + 2);
  const size_t count = GetWord(bytes + 4);
  if (size < sizeof(ACL)) return std::nullopt;
  std::vector<AceView> aces;
  size_t at = sizeof(ACL);
  for (size_t i = 0; i < count; ++i) {
    // `at` stays at or below `size`, so the subtraction cannot wrap. With 20 bytes left, an entry
    // of size 20 leaves 12 for its SID.
    if (size - at < 8) return std::nullopt;
    const BYTE* ace = bytes + at;
    const size_t ace_size = GetWord(ace + 2);
    if (ace_size < 8 || ace_size > size - at) return std::nullopt;
    if (ace[0] != ACCESS_ALLOWED_ACE_TYPE && ace[0] != ACCESS_DENIED_ACE_TYPE) {
      return std::nullopt;
    }
    const size_t sid_length = SidLength(ace + 8, ace_size - 8);
    if (sid_length == 0) return std::nullopt;
    aces.push_back(AceView{ace[0], ace[1], GetDword(ace + 4),
                           SidBytes(ace + 8, sid_length)});
    at += ace_size;
  }
  return aces;
}

ACCESS_MASK MapGenericFileRights(ACCESS_MASK mask) {
  ACCESS_MASK mapped = mask & ~(GENERIC_READ | GENERIC_WRITE |
                                GENERIC_EXECUTE | GENERIC_ALL);
  if (mask & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (mask & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (mask & GENERIC_EXECUTE) mapped |= kFileGenericExecute;
  if (mask & GENERIC_ALL) mapped |= kFileAllAccess;
  return mapped;
}

bool GrantsAll(const std::vector<AceView>& aces,
               const std::vector<SidBytes>& sids, ACCESS_MASK desired) {
  ACCESS_MASK remaining = desired;
  for (const AceView& ace : aces) {
    if (remaining == 0) break;
    if (!Applies(ace, sids)) continue;
    const ACCESS_MASK mask = MapGenericFileRights(ace.mask);
    if (ace.type == ACCESS_DENIED_ACE_TYPE) {
      // Rights already granted have left `remaining`: for desired 0x3, allow 0x1 then deny 0x1
      // passes, but deny 0x2 refuses.
      if ((mask & remaining) != 0) return false;
    } else {
      remaining &= ~mask;
    }
  }
  return remaining == 0;
}

ACCESS_MASK GrantedRights(const std::vector<AceView>& aces,
                          const std::vector<SidBytes>& sids) {
  ACCESS_MASK granted = 0;
  ACCESS_MASK denied = 0;
  for (const AceView& ace : aces) {
    if (!Applies(ace, sids)) continue;
    const ACCESS_MASK mask = MapGenericFileRights(ace.mask);
    if (ace.type == ACCESS_DENIED_ACE_TYPE) {
      // The two sets stay disjoint: allow 0x1, deny 0x3, allow 0x3 ends with granted 0x1 and
      // denied 0x2.
      denied |= mask & ~granted;
    } else {
      granted |= mask & ~denied;
    }
  }
  return granted;
}

}  // namespace kest::win32
