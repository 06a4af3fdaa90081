// Token contents (GetTokenInformation) and token copies (DuplicateTokenEx).
//
// A token holds a user, its primary group and its supplementary groups, as
// SIDs (sid.h: S-1-22-1-uid, S-1-22-2-gid, root = SYSTEM). Its groups are
// those, then everyone (WD), authenticated users (AU), interactive (IU) and
// users (BU), and for root the administrators (BA). Integrity levels: root's
// tokens are system (0x4000), every other user's are medium (0x2000); there
// is no low, high or elevated token on this system.
#ifndef KEST_PLATFORM_WIN32_TOKENAPI_H_
#define KEST_PLATFORM_WIN32_TOKENAPI_H_

#include "platform/win32/securitybaseapi.h"
#include "platform/win32/types.h"

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenIntegrityLevel = 25,
};

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation,
};

enum TOKEN_TYPE {
  TokenPrimary = 1,
  TokenImpersonation,
};

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};

struct TOKEN_MANDATORY_LABEL {
  SID_AND_ATTRIBUTES Label;
};

#define SE_GROUP_MANDATORY 0x00000001u
#define SE_GROUP_ENABLED_BY_DEFAULT 0x00000002u
#define SE_GROUP_ENABLED 0x00000004u
#define SE_GROUP_INTEGRITY 0x00000020u
#define SE_GROUP_INTEGRITY_ENABLED 0x00000040u

#define SECURITY_MANDATORY_LOW_RID 0x1000u
#define SECURITY_MANDATORY_MEDIUM_RID 0x2000u
#define SECURITY_MANDATORY_HIGH_RID 0x3000u
#define SECURITY_MANDATORY_SYSTEM_RID 0x4000u

#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_ALL_ACCESS 0x000F01FFu

#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008L
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif

// Writes the `information_class` structure of `token`, followed by the SIDs
// it points to, into `information` (`length` bytes) and its size into
// `*return_length`. Too small a buffer (a null one included) is
// ERROR_INSUFFICIENT_BUFFER with the size needed in `*return_length`; a null
// `return_length` is ERROR_NOACCESS; other classes ERROR_INVALID_PARAMETER.
BOOL GetTokenInformation(HANDLE token,
                         TOKEN_INFORMATION_CLASS information_class,
                         LPVOID information, DWORD length,
                         PDWORD return_length);

// A new token handle with the same user and groups in `*new_token`. The
// access, attributes, level and type are recorded only; a null `new_token`
// is ERROR_INVALID_PARAMETER.
BOOL DuplicateTokenEx(HANDLE existing_token, DWORD desired_access,
                      SECURITY_ATTRIBUTES* token_attributes,
                      SECURITY_IMPERSONATION_LEVEL impersonation_level,
                      TOKEN_TYPE token_type, PHANDLE new_token);

#endif  // KEST_PLATFORM_WIN32_TOKENAPI_H_
