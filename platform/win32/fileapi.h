// The Win32 file calls over POSIX files. Paths map onto POSIX paths as
// platform/win32/path_mapping.h describes; all I/O is synchronous.
#ifndef KEST_PLATFORM_WIN32_FILEAPI_H_
#define KEST_PLATFORM_WIN32_FILEAPI_H_

#include "platform/win32/types.h"
#include "platform/win32/winnt.h"

// Creation dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

// Flags combined with the attributes of CreateFileW.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_POSIX_SEMANTICS 0x01000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_OPEN_NO_RECALL 0x00100000u

// Move methods of SetFilePointer.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

// Opens or creates a file or (with FILE_FLAG_BACKUP_SEMANTICS) a directory.
//  - access: GENERIC_READ / FILE_READ_DATA read; GENERIC_WRITE /
//    FILE_WRITE_DATA write; FILE_APPEND_DATA without write access appends
//    every write; GENERIC_ALL both; 0 opens for attributes only (enough for
//    GetFileInformationByHandle and DeviceIoControl). Other rights are
//    accepted and not enforced.
//  - share: FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE are
//    checked for validity but not enforced between handles.
//  - disposition: CREATE_NEW fails with ERROR_FILE_EXISTS on an existing
//    file; CREATE_ALWAYS truncates and OPEN_ALWAYS opens an existing file,
//    both then succeeding with last error ERROR_ALREADY_EXISTS (otherwise 0);
//    OPEN_EXISTING and TRUNCATE_EXISTING (which needs write access) fail with
//    ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND when the folder is missing.
//  - flags: a directory without FILE_FLAG_BACKUP_SEMANTICS is
//    ERROR_ACCESS_DENIED; FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link
//    itself instead of its target; FILE_FLAG_OVERLAPPED and
//    FILE_FLAG_DELETE_ON_CLOSE are ERROR_NOT_SUPPORTED; other flags and
//    attributes are accepted and ignored.
//  - security: null, or attributes whose bInheritHandle is honoured; a
//    security descriptor is ERROR_NOT_SUPPORTED. template_file must be null.
// A pipe name ("\\.\pipe\NAME") opens a client end of that pipe instead
// (namedpipeapi.h): ERROR_FILE_NOT_FOUND when no instance exists,
// ERROR_PIPE_BUSY when none is free, ERROR_ACCESS_DENIED when the instance's
// DACL refuses the access asked for; the other arguments are ignored.
// Returns the new handle (last error set as above) or INVALID_HANDLE_VALUE.
HANDLE CreateFileW(LPCWSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes,
                   HANDLE template_file);

// CreateFileW with an ANSI name. The ANSI code page here is UTF-8: a name
// that is not valid UTF-8 is ERROR_INVALID_NAME.
HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes,
                   DWORD creation_disposition, DWORD flags_and_attributes,
                   HANDLE template_file);

// The byte size of an open regular file in *file_size; another kind of
// object is ERROR_INVALID_FUNCTION, a null pointer ERROR_INVALID_PARAMETER.
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER file_size);

// Flags of GetFinalPathNameByHandleW.
#define FILE_NAME_NORMALIZED 0x0u
#define FILE_NAME_OPENED 0x8u
#define VOLUME_NAME_DOS 0x0u
#define VOLUME_NAME_NT 0x2u

// The final path of the open file, its links resolved: with VOLUME_NAME_DOS
// "\\?\" followed by its POSIX path (the Win32 form of psapi.h), with
// VOLUME_NAME_NT the device form "\Device\Root\...". Other flags are
// ERROR_INVALID_PARAMETER; a path that is not valid UTF-8 is
// ERROR_NO_UNICODE_TRANSLATION. When `size` characters hold the path and
// its NUL, writes both and returns the length without the NUL; otherwise
// writes nothing and returns the size needed, NUL included. 0 on failure.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR file_path, DWORD size,
                                DWORD flags);

// Describes the open file:
//  - attributes: READONLY when the owner may not write, HIDDEN for a name
//    beginning with ".", DIRECTORY, REPARSE_POINT for a symbolic link opened
//    itself (with DIRECTORY when it points at one), ARCHIVE for a regular
//    file, NORMAL for anything else without other attributes;
//  - times from the birth (else change), access and modification times;
//  - volume serial = the low 32 bits of the device number; file index = the
//    inode number; size = the byte size of a regular file, 0 otherwise;
//    links = the hard-link count.
BOOL GetFileInformationByHandle(HANDLE file,
                                LPBY_HANDLE_FILE_INFORMATION information);

// Deletes a file or a symbolic link (never its target). A directory is
// ERROR_ACCESS_DENIED; a missing file ERROR_FILE_NOT_FOUND (or
// ERROR_PATH_NOT_FOUND when its folder is missing).
BOOL DeleteFileW(LPCWSTR file_name);

// Reads up to `bytes_to_read` bytes at the file pointer, looping over short
// reads until the count is met or the end of the file: *bytes_read of 0 with
// TRUE is the end. `overlapped` must be null and `bytes_read` non-null.
extern "C" BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read,
              LPDWORD bytes_read, LPOVERLAPPED overlapped);

// Writes all `bytes_to_write` bytes at the file pointer (at the end for an
// append-only handle). `overlapped` must be null and `bytes_written` non-null.
extern "C" BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write,
               LPDWORD bytes_written, LPOVERLAPPED overlapped);

// Moves the file pointer. With `distance_high` null the distance is the
// signed 32-bit `distance`; otherwise the two form a signed 64-bit distance
// and *distance_high receives the new position's high half. Returns the low
// half of the new position with last error 0, or INVALID_SET_FILE_POINTER
// with the error (ERROR_NEGATIVE_SEEK before the start of the file).
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high,
                     DWORD move_method);

// The temporary folder: $TMPDIR when set and not empty, else "/tmp", with
// a backslash appended. Writes it with its NUL and returns its length when
// `length` characters fit it; otherwise writes nothing and returns the
// length it needs, NUL included.
DWORD GetTempPathW(DWORD length, LPWSTR buffer);

#endif  // KEST_PLATFORM_WIN32_FILEAPI_H_
