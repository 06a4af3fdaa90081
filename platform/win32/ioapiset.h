// Device control requests and overlapped-operation results on open handles.
#ifndef KEST_PLATFORM_WIN32_IOAPISET_H_
#define KEST_PLATFORM_WIN32_IOAPISET_H_

#include "platform/win32/types.h"
#include "platform/win32/winioctl.h"

// Sends `control_code` to the file system of an open file handle (any
// access, attribute-only included). Supported:
//  - FSCTL_GET_RETRIEVAL_POINTERS: input STARTING_VCN_INPUT_BUFFER, output
//    RETRIEVAL_POINTERS_BUFFER with as many runs as fit. Clusters are the
//    file system's blocks, from the kernel's extent map (FIEMAP). Fails with
//    ERROR_HANDLE_EOF when nothing is stored at or after the starting
//    cluster (an empty file, or data kept inline), ERROR_MORE_DATA when more
//    runs exist than fit (those that fit are filled), ERROR_INSUFFICIENT_BUFFER
//    for an output smaller than one run, and ERROR_INVALID_FUNCTION where the
//    file system keeps no extent map.
// Any other code is ERROR_INVALID_FUNCTION. `overlapped` must be null.
// *bytes_returned receives the bytes written to `out_buffer`.
BOOL DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer,
                     DWORD in_buffer_size, LPVOID out_buffer,
                     DWORD out_buffer_size, LPDWORD bytes_returned,
                     LPOVERLAPPED overlapped);

// The result of an overlapped operation on `file`: TRUE with the bytes moved
// in *bytes_transferred, or FALSE with the operation's error (ERROR_MORE_DATA
// also fills the count). An operation still pending makes `wait` block until
// it completes; without `wait` it is FALSE with ERROR_IO_INCOMPLETE. Null
// `overlapped` or `bytes_transferred` is ERROR_INVALID_PARAMETER. Exported
// with C linkage for the host.
extern "C" BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped,
                                    LPDWORD bytes_transferred, BOOL wait);

// Cancels the pending overlapped operation `overlapped` on `file`, or every
// one of the handle's when it is null: each completes with
// ERROR_OPERATION_ABORTED. FALSE with ERROR_NOT_FOUND when none is pending
// (one already moving its data completes normally).
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

#endif  // KEST_PLATFORM_WIN32_IOAPISET_H_
