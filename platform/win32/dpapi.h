// Data protection: CryptProtectData seals bytes so that only the same user on
// this machine can read them back with CryptUnprotectData.
#ifndef KEST_PLATFORM_WIN32_DPAPI_H_
#define KEST_PLATFORM_WIN32_DPAPI_H_

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

using HWND = HANDLE;

// A counted byte string; the length is a 32-bit count, as on the platform.
struct CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using DATA_BLOB = CRYPTOAPI_BLOB;
using PDATA_BLOB = CRYPTOAPI_BLOB*;

// When and how to prompt the user. There is no user interface here: a
// structure asking for any prompt makes the call fail.
struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;         // sizeof(CRYPTPROTECT_PROMPTSTRUCT)
  DWORD dwPromptFlags;  // CRYPTPROTECT_PROMPT_*
  HWND hwndApp;
  LPCWSTR szPrompt;
};
using PCRYPTPROTECT_PROMPTSTRUCT = CRYPTPROTECT_PROMPTSTRUCT*;

#define CRYPTPROTECT_PROMPT_ON_UNPROTECT 0x1u
#define CRYPTPROTECT_PROMPT_ON_PROTECT 0x2u

// The one flag accepted: never show a user interface (none exists anyway).
#define CRYPTPROTECT_UI_FORBIDDEN 0x1u

// Encrypts and authenticates `pDataIn` (with `szDataDescr`, null meaning an
// empty description) under the current user's key, which is made on first
// use. `pOptionalEntropy` (null allowed) must be given again to unprotect.
// `pvReserved` must be null, `dwFlags` 0 or CRYPTPROTECT_UI_FORBIDDEN. On
// success `pDataOut` receives a LocalAlloc'ed blob (free it with LocalFree),
// never empty, even for empty input. Returns FALSE with the last error set:
// ERROR_INVALID_PARAMETER for bad arguments, ERROR_PASSWORD_RESTRICTION when
// a prompt is asked for, or the error of making or reading the key.
// Safe to call from any thread.
BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr,
                      DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                      CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                      DATA_BLOB* pDataOut);

// Checks and decrypts a blob from CryptProtectData into a LocalAlloc'ed
// `pDataOut` holding exactly the original bytes, and, when `ppszDataDescr`
// is not null, a LocalAlloc'ed NUL-terminated copy of the description.
// Arguments as for CryptProtectData. Fails with NTE_BAD_KEY_STATE for a
// blob of another user (or when this user has no key), ERROR_INVALID_DATA
// for anything that is not an intact blob or whose entropy differs; the
// outputs are then left untouched. Safe to call from any thread.
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr,
                        DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                        CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct,
                        DWORD dwFlags, DATA_BLOB* pDataOut);

#endif  // KEST_PLATFORM_WIN32_DPAPI_H_
