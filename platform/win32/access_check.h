// Walking the entries of a DACL and evaluating them for a set of SIDs, as the
// peer access check and the tree reset's permission bits both need.
#ifndef KEST_PLATFORM_WIN32_ACCESS_CHECK_H_
#define KEST_PLATFORM_WIN32_ACCESS_CHECK_H_

#include <optional>
#include <vector>

#include "platform/win32/securitybaseapi.h"
#include "platform/win32/sid.h"

namespace kest::win32 {

// One allow or deny entry of a list.
struct AceView {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  SidBytes sid;
};

// The entries of `acl` in order, or nullopt when the list is damaged (a
// wrong revision, an entry past its end, a SID that does not fit) or holds
// an entry that is neither allow nor deny.
std::optional<std::vector<AceView>> ReadAces(const ACL* acl);

// Replaces the generic rights in `mask` by the file rights they stand for
// (the file generic mapping).
ACCESS_MASK MapGenericFileRights(ACCESS_MASK mask);

// Whether the entries grant every right in `desired` (already mapped) to a
// principal holding `sids`. Entries are taken in order; inherit-only ones
// are skipped; an allow grants its rights; a deny of a right not granted
// yet refuses. Access is granted once all rights are.
bool GrantsAll(const std::vector<AceView>& aces,
               const std::vector<SidBytes>& sids, ACCESS_MASK desired);

// Every right the entries grant to `sids` (mapped), taken in the same order:
// an allow adds its rights unless an earlier deny took them.
ACCESS_MASK GrantedRights(const std::vector<AceView>& aces,
                          const std::vector<SidBytes>& sids);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_ACCESS_CHECK_H_
