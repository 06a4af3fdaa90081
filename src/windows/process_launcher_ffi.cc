// ffi_launchProcessInSession: a helper program in the caller's session or in
// another user's, optionally tied to the caller's lifetime by a
// kill-on-close job.
#include "base/log/log.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/jobapi.h"
#include "platform/win32/process_launch.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/tokenapi.h"
#include "platform/win32/userenv.h"
#include "platform/win32/winnt.h"
#include "platform/win32/wtsapi32.h"
#include "windows/process_ffi.h"

namespace {

// Starts a program suspended, either as the caller or with the token and environment of the user
// logged on to another session, and resumes it once any job is in place. The export settles the
// target session, compares it with the caller's and picks the route; both routes share the
// start-up information, the finishing step and the handle clean-up. Inside, a launch yields a
// signed id with -1 for failure, which the export turns into 0xFFFFFFFF.
constexpr DWORD kLaunchFlags =
    CREATE_BREAKAWAY_FROM_JOB | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
constexpr DWORD kLaunchFailed = 0xFFFFFFFF;

DWORD LogWin32Failure(const char* text) {
  // Read before the log line is built, since logging may itself change the thread's last error.
  const DWORD error = GetLastError();
  LOG(ERROR) << text << ": " << error;
  return error;
}

STARTUPINFOW StartupInformation(bool hidden) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (hidden) {
    // Windows ignores wShowWindow unless this flag is set.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  return startup;
}

// Puts the process into a new kill-on-close job whose handle is never
// closed: closing it would kill the child.
bool ConfigureChildProcess(HANDLE process) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    LogWin32Failure("CreateJobObjectW failed");
    return false;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Once the last handle to the job closes, which also happens when the caller's process ends for
  // whatever reason, Windows terminates the processes in it.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    LogWin32Failure("SetInformationJobObject failed");
    CloseHandle(job);
    return false;
  }
  // Joined only after the limit is set, so the child is never in a job that lacks it.
  if (!AssignProcessToJobObject(job, process)) {
    LogWin32Failure("AssignProcessToJobObject failed");
    // Closing the job here kills nothing, because the process did not join it.
    CloseHandle(job);
    return false;
  }
  return true;
}

// The child was created suspended: it joins its job (when asked) before it
// runs, so nothing it starts can escape the job. -1 after terminating it.
int32_t FinishLaunch(const PROCESS_INFORMATION& process, bool kill_with_parent) {
  if (kill_with_parent && !ConfigureChildProcess(process.hProcess)) {
    LOG(ERROR) << "Failed to configure child process; terminating";
    // The child is still suspended and has run none of its code. Without this call it would stay
    // behind, frozen, after its handles are closed.
    TerminateProcess(process.hProcess, 1);
    return -1;
  }
  ResumeThread(process.hThread);
  return static_cast<int32_t>(process.dwProcessId);
}

void CloseProcessHandles(const PROCESS_INFORMATION& process) {
  // Closing these handles does not end the process; it only gives up the launcher's references to
  // it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

int32_t LaunchProcessInCurrentSession(const WCHAR* application, WCHAR* command_line,
                                      bool hidden, bool kill_with_parent) {
  LOG(INFO) << "Spawning process for current session";
  STARTUPINFOW startup = StartupInformation(hidden);
  PROCESS_INFORMATION process{};
  // kLaunchFlags asks for a breakaway from any job the caller is in, so the call fails when that
  // job does not permit it.
  if (!CreateProcessW(application, command_line, nullptr, nullptr, FALSE,
                      kLaunchFlags | CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &process)) {
    LogWin32Failure("CreateProcessW failed");
    return -1;
  }
  const int32_t id = FinishLaunch(process, kill_with_parent);
  if (id >= 0) LOG(INFO) << "Process launched with PID: " << id;
  CloseProcessHandles(process);
  return id;
}

int32_t LaunchProcessInSession(DWORD session_id, const WCHAR* application,
                               WCHAR* command_line, bool hidden,
                               bool kill_with_parent) {
  LOG(INFO) << "Spawning process for session";
  HANDLE user_token = nullptr;
  // Windows grants this token only to a caller running as LocalSystem with the SE_TCB_NAME
  // privilege, and only when a user is logged on to the session.
  if (!WTSQueryUserToken(session_id, &user_token)) {
    LogWin32Failure("WTSQueryUserToken failed");
    return -1;
  }
  HANDLE primary_token = nullptr;
  // CreateProcessAsUserW takes a primary token, so the duplicate is requested as one.
  if (!DuplicateTokenEx(user_token, MAXIMUM_ALLOWED, nullptr,
                        SecurityImpersonation, TokenPrimary, &primary_token)) {
    LogWin32Failure("DuplicateTokenEx failed");
    CloseHandle(user_token);
    return -1;
  }
  LPVOID environment = nullptr;
  // FALSE keeps the caller's own variables out of the block, which then holds the system's and the
  // user's.
  if (!CreateEnvironmentBlock(&environment, primary_token, FALSE)) {
    LogWin32Failure("CreateEnvironmentBlock failed");
    CloseHandle(primary_token);
    CloseHandle(user_token);
    return -1;
  }
  STARTUPINFOW startup = StartupInformation(hidden);
  PROCESS_INFORMATION process{};
  // Stays -1 if the creation fails, so both outcomes run through the same clean-up below.
  int32_t id = -1;
  // The environment block is in Unicode, which Windows must be told through
  // CREATE_UNICODE_ENVIRONMENT in kLaunchFlags.
  if (!CreateProcessAsUserW(primary_token, application, command_line, nullptr,
                            nullptr, FALSE, kLaunchFlags | CREATE_SUSPENDED,
                            environment, nullptr, &startup, &process)) {
    LogWin32Failure("CreateProcessAsUserW failed");
  } else {
    id = FinishLaunch(process, kill_with_parent);
    if (id >= 0) {
      LOG(INFO) << "Process launched for session ID: " << session_id
                << " with PID: " << id;
    }
    CloseProcessHandles(process);
  }
  DestroyEnvironmentBlock(environment);
  CloseHandle(primary_token);
  CloseHandle(user_token);
  return id;
}

// The caller's session; -1 (matching no target) when it cannot be read.
int64_t CurrentSession() {
  LPSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION,
                                   WTSSessionId, &buffer, &bytes)) {
    return -1;
  }
  // The buffer holds the session id as a number, not as text; it is copied out before the buffer
  // is freed.
  const DWORD session = *reinterpret_cast<const DWORD*>(buffer);
  WTSFreeMemory(buffer);
  return session;
}

}  // namespace

DWORD ffi_launchProcessInSession(const WCHAR* application, WCHAR* command_line,
                                 int32_t session_id, DWORD process_id, bool hidden,
                                 bool kill_with_parent) {
  // With session_id 2 the target is 2 and process_id is not looked at. With -1 the cast gives
  // 0xFFFFFFFF for a moment, and ProcessIdToSessionId then writes the real session over it.
  DWORD target = static_cast<DWORD>(session_id);
  if (session_id < 0 && !ProcessIdToSessionId(process_id, &target)) {
    LogWin32Failure("ProcessIdToSessionId failed");
    return kLaunchFailed;
  }
  // Compared in 64 bits: even a target of 0xFFFFFFFF widens to 4294967295 and not to -1, so an
  // unreadable caller session never matches and the launch takes the user-token route.
  const int32_t id =
      static_cast<int64_t>(target) == CurrentSession()
          ? LaunchProcessInCurrentSession(application, command_line, hidden,
                                          kill_with_parent)
          : LaunchProcessInSession(target, application, command_line, hidden,
                                   kill_with_parent);
  if (id < 0) {
    LogWin32Failure("Spawning process failed");
    return kLaunchFailed;
  }
  return static_cast<DWORD>(id);
}
