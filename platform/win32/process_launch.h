// Process creation (posix_spawn of the kest_exec_hold trampoline, then exec):
// CreateProcessW, CreateProcessAsUserW, ResumeThread of a held child and
// TerminateProcess.
#ifndef KEST_PLATFORM_WIN32_PROCESS_LAUNCH_H_
#define KEST_PLATFORM_WIN32_PROCESS_LAUNCH_H_

#include "platform/win32/types.h"

#define CREATE_SUSPENDED 0x00000004u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_BREAKAWAY_FROM_JOB 0x01000000u
#define STARTF_USESHOWWINDOW 0x00000001u
#define SW_HIDE 0

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts a program. `application` (a path, used as it stands) or, when it is
// null, the first word of `command_line` looked up on PATH only (never in the
// current directory; a word with a '/' is used as it stands) is executed with
// the words of `command_line` as its arguments (command_line.h). The
// environment is the caller's when `environment` is null, else a block of
// "NAME=value" strings ending with an empty one, UTF-16 with
// CREATE_UNICODE_ENVIRONMENT and UTF-8 without. `current_directory` null
// keeps the caller's. The child runs in a process group of its own, inherits
// no handles and keeps the caller's standard descriptors. With
// CREATE_SUSPENDED it is held before exec until ResumeThread on its thread
// handle. STARTF_USESHOWWINDOW and wShowWindow are recorded for the process
// (RecordedShowWindow). Attributes and inherit_handles are accepted and
// ignored. Errors: ERROR_INVALID_PARAMETER for a null or empty command line,
// an open quote, null startup or process information;
// ERROR_FILENAME_EXCED_RANGE for a command line of 32,767 characters or
// more; ERROR_FILE_NOT_FOUND when the program is missing; ERROR_ACCESS_DENIED
// when it is not executable.
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes,
                    BOOL inherit_handles, DWORD creation_flags,
                    LPVOID environment, LPCWSTR current_directory,
                    LPSTARTUPINFOW startup_info,
                    LPPROCESS_INFORMATION process_information);

// As CreateProcessW, run as the token's user: its uid, its primary group
// and its supplementary groups from the account database. Needs root unless
// the token is the caller's own user. ERROR_INVALID_HANDLE for a handle that
// is not a token; ERROR_PRIVILEGE_NOT_HELD (1314) when the caller may not
// switch to that user.
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application,
                          LPWSTR command_line,
                          LPSECURITY_ATTRIBUTES process_attributes,
                          LPSECURITY_ATTRIBUTES thread_attributes,
                          BOOL inherit_handles, DWORD creation_flags,
                          LPVOID environment, LPCWSTR current_directory,
                          LPSTARTUPINFOW startup_info,
                          LPPROCESS_INFORMATION process_information);

// Lets a child created with CREATE_SUSPENDED run: the previous suspend count
// (1), then 0 for a thread already running; (DWORD)-1 with
// ERROR_INVALID_HANDLE for a handle that is not a launched thread.
DWORD ResumeThread(HANDLE thread);

// Kills the process with SIGKILL. Linux cannot give a killed process an exit
// status of the caller's choosing, so `exit_code` is not what its parent
// reads. ERROR_INVALID_HANDLE for a handle that is not a process;
// ERROR_ACCESS_DENIED when the process has ended or may not be signalled.
BOOL TerminateProcess(HANDLE process, UINT exit_code);

// The show-window value a launch recorded for process `process_id`
// (STARTF_USESHOWWINDOW's wShowWindow), or -1 when it asked for none or was
// not launched here.
extern "C" int kest_RecordedShowWindow(DWORD process_id);

#endif  // KEST_PLATFORM_WIN32_PROCESS_LAUNCH_H_
