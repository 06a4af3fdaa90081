// System message texts (FormatMessageW) and local memory (LocalAlloc,
// LocalFree), the memory FormatMessageW hands out.
#ifndef KEST_PLATFORM_WIN32_WINBASE_H_
#define KEST_PLATFORM_WIN32_WINBASE_H_

#include <cstdarg>

#include "platform/win32/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00u
#define LANG_ENGLISH 0x09u
#define SUBLANG_NEUTRAL 0x00u
#define SUBLANG_DEFAULT 0x01u
#define SUBLANG_SYS_DEFAULT 0x02u
#define SUBLANG_ENGLISH_US 0x01u
#define MAKELANGID(primary, sub) ((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary))

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Writes the system's English text for `message_id` (ending in "\r\n", as the
// platform's texts do). Needs FORMAT_MESSAGE_FROM_SYSTEM (with or without
// FROM_HMODULE and a null source); FROM_STRING is ERROR_INVALID_PARAMETER.
// `language_id` 0 or any English or neutral language; others give
// ERROR_RESOURCE_LANG_NOT_FOUND. Without FORMAT_MESSAGE_IGNORE_INSERTS a
// text holding inserts ("%1") is ERROR_INVALID_PARAMETER: no arguments are
// formatted here. With FORMAT_MESSAGE_ALLOCATE_BUFFER `buffer` is really an
// LPWSTR* that receives a LocalAlloc'ed text (of at least `size` characters);
// otherwise `buffer` holds `size` characters and a text that does not fit
// with its NUL is ERROR_INSUFFICIENT_BUFFER. Returns the characters written
// without the NUL, or 0 (ERROR_MR_MID_NOT_FOUND for an unknown code).
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD message_id,
                     DWORD language_id, LPWSTR buffer, DWORD size,
                     va_list* arguments);

// Allocates `bytes` (LMEM_FIXED, optionally LMEM_ZEROINIT); the result is the
// memory's address. Other flags are ERROR_INVALID_PARAMETER; null on failure.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);

// Frees memory from LocalAlloc (null is allowed). Returns null.
extern "C" HLOCAL LocalFree(HLOCAL memory);

#endif  // KEST_PLATFORM_WIN32_WINBASE_H_
