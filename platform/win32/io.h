// The C runtime's low-level descriptor calls that join Win32 file handles to
// C streams. Failures set errno (EBADF, EINVAL, EMFILE), not the last error.
#ifndef KEST_PLATFORM_WIN32_IO_H_
#define KEST_PLATFORM_WIN32_IO_H_

#include <cstdint>
#include <cstdio>

// The C runtime's values of the open flags.
#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_NOINHERIT 0x0080
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

// Makes a C runtime descriptor for an open file handle. On success the
// descriptor owns the file: the handle is consumed (it is no longer valid
// and must not be closed) and closing the descriptor, or a stream over it,
// releases the file. On failure (-1) the handle is untouched. `flags` may
// hold the access flags, _O_APPEND (every write goes to the end),
// _O_NOINHERIT, and _O_TEXT or _O_BINARY (no line-end translation is done
// either way); other bits are EINVAL, a handle that is not an open file EBADF.
int _open_osfhandle(std::intptr_t os_handle, int flags);

// A stream over descriptor `fd` with an fopen-style `mode`; null on failure.
FILE* _fdopen(int fd, const char* mode);

// Closes a descriptor: 0, or -1 with errno.
int _close(int fd);

#endif  // KEST_PLATFORM_WIN32_IO_H_
