// Applying a DACL to a folder tree (TreeResetNamedSecurityInfoW).
//
// Files here carry POSIX permission bits, not lists, so the DACL becomes the
// bits of each object; the owner and group stay as they are. For each object
// the entries that reach it are evaluated in order (an allow adds rights
// unless an earlier deny took them) for three principals:
//   owner bits: the owner's user SID (SYSTEM and BA for root), OW and CO,
//               and the aliases of every local user (WD, AU, IU, BU);
//   group bits: the object's group SID (S-1-22-2-gid) and those aliases;
//   other bits: those aliases alone.
// A granted FILE_READ_DATA (list, for folders) gives r, FILE_WRITE_DATA (add
// file) gives w, FILE_EXECUTE (traverse) gives x; generic rights count as
// the file rights they stand for. Set-id and sticky bits are kept. A null
// DACL grants everything (0777).
// The root gets the entries that are not inherit-only. Below it, as with
// KeepExplicit FALSE, only inherited entries remain: a file gets the entries
// with OI, a folder those with CI, and entries with NP reach only the
// root's direct children.
// Symbolic links are never followed, in the tree or as the root: a link in
// the tree is left as it is, a root that is a link is ERROR_CANT_RESOLVE_FILENAME.
#ifndef KEST_PLATFORM_WIN32_ACLAPI_H_
#define KEST_PLATFORM_WIN32_ACLAPI_H_

#include "platform/win32/securitybaseapi.h"
#include "platform/win32/types.h"

enum SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT = 1,
};

enum PROG_INVOKE_SETTING {
  ProgressInvokeNever = 1,
  ProgressInvokeEveryObject,
  ProgressInvokeOnError,
  ProgressCancelOperation,
  ProgressRetryOperation,
  ProgressInvokePrePostError,
};

using FN_PROGRESS = void (*)(LPWSTR object_name, DWORD status,
                             PROG_INVOKE_SETTING* invoke_setting, PVOID args,
                             BOOL* security_set);

// Sets the permission bits of `object_name` and of everything below it from
// `dacl` as described above. `object_type` must be SE_FILE_OBJECT and
// `security_info` must hold DACL_SECURITY_INFORMATION (the protection flags
// change nothing here: bits are never inherited from a parent); owner, group
// or SACL information and `keep_explicit` TRUE are ERROR_NOT_SUPPORTED. The
// progress function is never called. Objects that cannot be changed are
// skipped and the walk goes on; returns 0 or the first error met
// (ERROR_FILE_NOT_FOUND for a root that does not exist, ERROR_INVALID_ACL
// for a damaged list, ERROR_INVALID_PARAMETER for a null name).
DWORD TreeResetNamedSecurityInfoW(LPWSTR object_name,
                                  SE_OBJECT_TYPE object_type,
                                  SECURITY_INFORMATION security_info,
                                  PSID owner, PSID group, PACL dacl, PACL sacl,
                                  BOOL keep_explicit, FN_PROGRESS progress,
                                  PROG_INVOKE_SETTING progress_setting,
                                  PVOID args);

#endif  // KEST_PLATFORM_WIN32_ACLAPI_H_
