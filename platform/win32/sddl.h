// Security descriptors from their text form (the security descriptor
// definition language).
//
// Supported: the owner ("O:"), the group ("G:") and the DACL ("D:") with its
// flags P, AI, AR and NO_ACCESS_CONTROL and allow ("A") and deny ("D")
// entries "(type;flags;rights;;;sid)". Entry flags: OI, CI, NP, IO, ID.
// Rights: GA, GR, GW, GX, RC, SD, WD, WO, FA, FR, FW, FX, KA, KR, KW, KX,
// the directory-object rights RP, WP, CC, DC, LC, SW, LO, DT, CR, or one
// 0x-hex mask. SIDs: the aliases SY, BA, BU, WD, AU, OW, CO, IU, or
// "S-1-..." text. System ACLs ("S:"), object entries and conditional
// entries are not supported.
#ifndef KEST_PLATFORM_WIN32_SDDL_H_
#define KEST_PLATFORM_WIN32_SDDL_H_

#include "platform/win32/securitybaseapi.h"
#include "platform/win32/types.h"

#define SDDL_REVISION_1 1

// Converts `text` into a self-relative descriptor that `*descriptor`
// receives (LocalAlloc'ed: free it with LocalFree) with its size in `*size`
// when `size` is not null. The sections are laid out as the platform lays
// them out: header, DACL, owner, group. An empty text gives a descriptor
// with nothing in it. Fails with ERROR_INVALID_PARAMETER for null arguments
// and for text that does not parse (an unknown or repeated section, an
// unknown DACL flag, an unclosed entry), ERROR_UNKNOWN_REVISION for a
// revision other than SDDL_REVISION_1, ERROR_INVALID_SID for an owner or
// group that is no SID, and ERROR_INVALID_ACL for an entry whose type,
// flags, rights or SID are not understood or a DACL above 64 KiB.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
    ULONG* size);

// The "S-1-..." text of `sid` (LocalAlloc'ed: free it with LocalFree) in
// `*string_sid`. ERROR_INVALID_PARAMETER for null arguments,
// ERROR_INVALID_SID for a SID that IsValidSid refuses.
BOOL ConvertSidToStringSidA(PSID sid, LPSTR* string_sid);

#endif  // KEST_PLATFORM_WIN32_SDDL_H_
