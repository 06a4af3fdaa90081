// Security identifiers as byte strings: the well-known SIDs, the SIDs of
// Linux users and groups, and the "S-1-..." text form.
//
// Users are S-1-22-1-<uid> and groups S-1-22-2-<gid>, except that root is
// SYSTEM (S-1-5-18) and a member of the administrators (BA).
#ifndef KEST_PLATFORM_WIN32_SID_H_
#define KEST_PLATFORM_WIN32_SID_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace kest::win32 {

// The bytes of one SID in the platform's layout.
using SidBytes = std::basic_string<BYTE>;

// Well-known SIDs.
SidBytes WorldSid();               // WD, S-1-1-0: everyone
SidBytes CreatorOwnerSid();        // CO, S-1-3-0
SidBytes OwnerRightsSid();         // OW, S-1-3-4
SidBytes InteractiveSid();         // IU, S-1-5-4
SidBytes AuthenticatedUsersSid();  // AU, S-1-5-11
SidBytes LocalSystemSid();         // SY, S-1-5-18
SidBytes AdministratorsSid();      // BA, S-1-5-32-544
SidBytes UsersSid();               // BU, S-1-5-32-545

SidBytes UserSid(uid_t uid);   // root gives SYSTEM
SidBytes GroupSid(gid_t gid);

// The mandatory label S-1-16-<rid> of an integrity level (sid_string.cc).
SidBytes MandatoryLabelSid(uint32_t rid);

// The "S-1-..." text of the whole SID at `sid` (sid_string.cc): the
// authority in decimal below 2^32, else "0x" and 12 upper-case hex digits.
std::string SidText(const BYTE* sid);

// The SID of a two-letter alias (SY, BA, BU, WD, AU, OW, CO, IU), or nullopt.
std::optional<SidBytes> SidOfAlias(std::u16string_view alias);

// The SID of "S-1-<authority>-<sub>...": the authority in decimal (below
// 2^32) or 0x-hex (below 2^48), 0 to 15 sub-authorities in decimal, each
// below 2^32. Nullopt for anything else.
std::optional<SidBytes> ParseSidText(std::u16string_view text);

// The length of the SID that starts at `sid`, when `available` bytes hold
// a whole one of revision 1; otherwise 0.
size_t SidLength(const BYTE* sid, size_t available);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_SID_H_
