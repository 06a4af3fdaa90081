// Known folders of the shell: the local application-data folder of a user.
#ifndef KEST_PLATFORM_WIN32_SHLOBJ_H_
#define KEST_PLATFORM_WIN32_SHLOBJ_H_

#include "platform/win32/hresult.h"
#include "platform/win32/types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;
using PWSTR = WCHAR*;

// {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// The path of known folder `folder_id` for the user of `token` (a token
// handle from OpenProcessToken, or null for the calling process's user) in
// `*path`, allocated with CoTaskMemAlloc (free it with CoTaskMemFree). Only
// FOLDERID_LocalAppData is known: the user's local application data (see
// local_app_data.h); the folder is neither checked nor made, and `flags`
// change nothing. Failures set `*path` to null and the last error to the
// code inside the result: E_INVALIDARG for a null `path`, another folder or
// the default-user token (HANDLE)-1, HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE)
// for a handle that is no token, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
// when the user has no folder.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD flags,
                             HANDLE token, PWSTR* path);

using HWND = void*;

// Creates `path` and every missing folder above it (the window and the
// security attributes are not used). Returns ERROR_SUCCESS, ERROR_ALREADY_EXISTS
// when the folder exists, ERROR_FILE_EXISTS when a file is in the way (at the
// path or above it), ERROR_BAD_PATHNAME for a relative or unmappable path,
// or the mapped error of the failing creation.
int SHCreateDirectoryExW(HWND window, LPCWSTR path,
                         const SECURITY_ATTRIBUTES* attributes);

#endif  // KEST_PLATFORM_WIN32_SHLOBJ_H_
