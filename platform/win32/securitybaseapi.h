// Security identifiers, access-control lists and security descriptors in the
// platform's binary layout, and reading a descriptor's DACL.
#ifndef KEST_PLATFORM_WIN32_SECURITYBASEAPI_H_
#define KEST_PLATFORM_WIN32_SECURITYBASEAPI_H_

#include "platform/win32/types.h"

using PSID = void*;
using PSECURITY_DESCRIPTOR = void*;
using SECURITY_DESCRIPTOR_CONTROL = WORD;
using SECURITY_INFORMATION = DWORD;
using ACCESS_MASK = DWORD;

// A SID: revision 1, up to 15 sub-authorities, a 48-bit big-endian
// identifier authority, then little-endian 32-bit sub-authorities.
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15

// An access-control list header; its entries follow it.
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;   // bytes, header and entries together
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;
#define ACL_REVISION 2

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;  // bytes, header, mask and SID together
};

// The allow and deny entries share one layout: header, mask, then the SID
// (whose first DWORD is SidStart).
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
};
using ACCESS_DENIED_ACE = ACCESS_ALLOWED_ACE;

#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1

#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE 0x08
#define INHERITED_ACE 0x10

// The self-relative descriptor: offsets from its start (0 = absent).
struct SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};
static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20);
#define SECURITY_DESCRIPTOR_REVISION 1

#define SE_OWNER_DEFAULTED 0x0001
#define SE_GROUP_DEFAULTED 0x0002
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SACL_PRESENT 0x0010
#define SE_DACL_AUTO_INHERIT_REQ 0x0100
#define SE_DACL_AUTO_INHERITED 0x0400
#define SE_DACL_PROTECTED 0x1000
#define SE_SELF_RELATIVE 0x8000

#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u
#define SACL_SECURITY_INFORMATION 0x00000008u
#define UNPROTECTED_DACL_SECURITY_INFORMATION 0x20000000u
#define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000u

// Errors of the security calls (guarded: winerror.h may come to list them).
#ifndef ERROR_UNKNOWN_REVISION
#define ERROR_UNKNOWN_REVISION 1305L
#endif
#ifndef ERROR_INVALID_ACL
#define ERROR_INVALID_ACL 1336L
#endif
#ifndef ERROR_INVALID_SID
#define ERROR_INVALID_SID 1337L
#endif
#ifndef ERROR_INVALID_SECURITY_DESCR
#define ERROR_INVALID_SECURITY_DESCR 1338L
#endif

// Reads the DACL of a self-relative descriptor: `*present` tells whether it
// has one; `*dacl` is then the list inside the descriptor (null for a DACL
// that grants everyone everything) and `*defaulted` its defaulted flag.
// Null arguments are ERROR_INVALID_PARAMETER; a descriptor of another
// revision ERROR_UNKNOWN_REVISION, one that is not self-relative
// ERROR_INVALID_SECURITY_DESCR.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present,
                               PACL* dacl, LPBOOL defaulted);

// Whether `sid` starts as a SID does: revision 1, at most 15
// sub-authorities (its length cannot be checked: the caller vouches for it).
BOOL IsValidSid(PSID sid);

#endif  // KEST_PLATFORM_WIN32_SECURITYBASEAPI_H_
