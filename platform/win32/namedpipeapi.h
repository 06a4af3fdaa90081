// Named pipes "\\.\pipe\NAME" over Unix-domain SOCK_SEQPACKET sockets in the
// abstract namespace: message-type pipes with message-mode reads, several
// instances of one name in one process, and a check of every connecting
// client (its SO_PEERCRED credentials) against the instance's DACL.
//
// Reads and writes go through ReadFile and WriteFile, clients open a pipe
// with CreateFileW (OPEN_EXISTING), and overlapped operations finish through
// GetOverlappedResult, CancelIoEx and the OVERLAPPED's event (ioapiset.h).
#ifndef KEST_PLATFORM_WIN32_NAMEDPIPEAPI_H_
#define KEST_PLATFORM_WIN32_NAMEDPIPEAPI_H_

#include "platform/win32/types.h"

// Open modes.
#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000u

// Pipe modes.
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000u
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008u

#define PIPE_UNLIMITED_INSTANCES 255u

// Creates an instance of the pipe `name` ("\\.\pipe\" then the name, whose
// letters compare without case). It accepts a client at once, before or
// after ConnectNamedPipe.
//  - open mode: PIPE_ACCESS_INBOUND, _OUTBOUND or _DUPLEX, optionally with
//    FILE_FLAG_OVERLAPPED (every pipe handle takes overlapped calls) and
//    FILE_FLAG_FIRST_PIPE_INSTANCE, which fails with ERROR_ACCESS_DENIED when
//    an instance of the name exists;
//  - pipe mode: PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE with PIPE_WAIT;
//    PIPE_REJECT_REMOTE_CLIENTS is always true here. Byte pipes and
//    PIPE_NOWAIT are ERROR_NOT_SUPPORTED;
//  - max_instances 1..255 (255 is no limit); an instance beyond the first
//    instance's limit is ERROR_PIPE_BUSY;
//  - the buffer sizes are advisory and change nothing; time-out is ignored;
//  - security: the descriptor (self-relative, as the SDDL conversion gives
//    it) is copied; a client must be granted the access it asks for. Without
//    one the default applies: the creating user, SYSTEM and administrators
//    full access, everyone read.
// The instances of one name live in one process: another process creating
// one gets ERROR_ACCESS_DENIED. INVALID_HANDLE_VALUE on failure.
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode,
                        DWORD max_instances, DWORD out_buffer_size,
                        DWORD in_buffer_size, DWORD default_time_out,
                        LPSECURITY_ATTRIBUTES security_attributes);

// Waits for a client on a server instance. Without `overlapped` it blocks
// until one connects (TRUE). With one it returns FALSE with ERROR_IO_PENDING
// and completes through the OVERLAPPED (its event is reset, then set when a
// client connects). A client that connected first gives FALSE with
// ERROR_PIPE_CONNECTED (a good connection; the event is not set), one that
// connected and has gone already ERROR_NO_DATA. A client handle is
// ERROR_INVALID_FUNCTION.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);

// Ends the server instance's connection: the client's reads and writes then
// fail with ERROR_BROKEN_PIPE, data not yet read is dropped, a pending read
// fails with ERROR_BROKEN_PIPE and the instance takes a new client only after
// the next ConnectNamedPipe. Exported with C linkage for the host.
extern "C" BOOL DisconnectNamedPipe(HANDLE pipe);

// The process ids and session ids of the two ends, from either end. The far
// end of a server instance without a client is ERROR_PIPE_NOT_CONNECTED;
// a null output is ERROR_INVALID_PARAMETER.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG client_process_id);
BOOL GetNamedPipeServerProcessId(HANDLE pipe, PULONG server_process_id);
BOOL GetNamedPipeClientSessionId(HANDLE pipe, PULONG client_session_id);
BOOL GetNamedPipeServerSessionId(HANDLE pipe, PULONG server_session_id);

#endif  // KEST_PLATFORM_WIN32_NAMEDPIPEAPI_H_
