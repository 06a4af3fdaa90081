// Security descriptors from their text form (the security descriptor
// definition language).
#ifndef KEST_PLATFORM_WIN32_SDDL_H_
#define KEST_PLATFORM_WIN32_SDDL_H_

#include "platform/win32/types.h"

#define SDDL_REVISION_1 1

using PSECURITY_DESCRIPTOR = PVOID;

// Converts `text` into a self-relative descriptor that `*descriptor`
// receives (LocalAlloc'ed: free it with LocalFree) with its size in `*size`
// when `size` is not null. ERROR_INVALID_PARAMETER for null arguments and
// text that does not parse.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
    ULONG* size);

#endif  // KEST_PLATFORM_WIN32_SDDL_H_
