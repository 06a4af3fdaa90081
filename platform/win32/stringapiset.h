// UTF-8 to UTF-16 conversion and back, the code-page conversion calls of the
// platform restricted to the UTF-8 code page.
#ifndef KEST_PLATFORM_WIN32_STRINGAPISET_H_
#define KEST_PLATFORM_WIN32_STRINGAPISET_H_

#include "platform/win32/types.h"

#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

// Converts `input_size` bytes of UTF-8 (-1: up to and including the NUL) to
// UTF-16. With `output_size` 0 returns the characters needed; otherwise
// writes them and returns their count (the NUL counted when it was part of
// the input). Code page must be CP_UTF8 (else ERROR_INVALID_PARAMETER), flags
// 0 or MB_ERR_INVALID_CHARS (else ERROR_INVALID_FLAGS). Invalid UTF-8
// (overlong forms, encoded surrogates, values past U+10FFFF, truncated or
// stray bytes) fails with ERROR_NO_UNICODE_TRANSLATION under
// MB_ERR_INVALID_CHARS and otherwise becomes U+FFFD, one per maximal invalid
// subsequence. Empty input or bad sizes: ERROR_INVALID_PARAMETER; a too small
// output: ERROR_INSUFFICIENT_BUFFER. Returns 0 on failure.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH input,
                        int input_size, LPWSTR output, int output_size);

// Converts `input_size` UTF-16 units (-1: up to and including the NUL) to
// UTF-8, with the sizing and failures of MultiByteToWideChar; an unpaired
// surrogate is the invalid input (U+FFFD without WC_ERR_INVALID_CHARS).
// `default_char` and `used_default_char` must be null for CP_UTF8.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH input,
                        int input_size, LPSTR output, int output_size,
                        LPCCH default_char, LPBOOL used_default_char);

#endif  // KEST_PLATFORM_WIN32_STRINGAPISET_H_
