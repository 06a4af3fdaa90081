// The C runtime's wide-character stream calls.
#ifndef KEST_PLATFORM_WIN32_WIDE_STDIO_H_
#define KEST_PLATFORM_WIN32_WIDE_STDIO_H_

#include <cstdio>

#include "platform/win32/types.h"

// Reopens `stream` on the file `path` (mapped as every Win32 path) with the
// stdio `mode`; null with errno set on failure (EINVAL for a path or mode
// that cannot be mapped), as freopen leaves the stream then.
FILE* _wfreopen(const WCHAR* path, const WCHAR* mode, FILE* stream);

#endif  // KEST_PLATFORM_WIN32_WIDE_STDIO_H_
