// Whether a process has ended (its pidfd is readable once it has, zombie or
// reaped) and GetExitCodeProcess for the caller's own children.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/process_identity.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/winerror.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace kest::win32 {
namespace {

int TimeoutMilliseconds(absl::Duration timeout) {
  if (timeout == absl::InfiniteDuration()) return -1;
  const int64_t ms = absl::ToInt64Milliseconds(absl::Ceil(timeout, absl::Milliseconds(1)));
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// The one-letter state on /proc/<pid>/stat ('Z' zombie), or 0 when gone.
char StateOf(pid_t pid) {
  std::ifstream stat(absl::StrCat("/proc/", pid, "/stat"));
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const size_t end_of_name = line.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= line.size()) {
    return 0;
  }
  return line[end_of_name + 2];
}

// Numeric field `number` (counted from 1, the pid) of /proc/<pid>/stat, 0
// when it cannot be read. Fields after the name (2, in parentheses, which
// may hold spaces) are counted from its closing parenthesis.
unsigned long long StatField(pid_t pid, int number) {
  std::ifstream stat(absl::StrCat("/proc/", pid, "/stat"));
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const size_t end_of_name = line.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  const char* field = line.c_str() + end_of_name + 1;
  for (int skipped = 3; skipped < number && *field != '\0'; ++skipped) {
    while (*field == ' ') ++field;
    while (*field != ' ' && *field != '\0') ++field;
  }
  return std::strtoull(field, nullptr, 10);
}

}  // namespace

int OpenPidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool IsKernelThread(pid_t pid) {
  constexpr unsigned long long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
  return (StatField(pid, 9) & kKernelThreadFlag) != 0;
}

unsigned long long StartTimeOf(pid_t pid) { return StatField(pid, 22); }

bool ProcessObject::WaitFor(absl::Duration timeout) {
  if (pidfd_ < 0) {
    const char state = StateOf(pid_);
    return state == 0 || state == 'Z' || state == 'X';
  }
  pollfd ended = {pidfd_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&ended, 1, TimeoutMilliseconds(timeout));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace kest::win32

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  using namespace kest::win32;
  if (InjectedFailure("GetExitCodeProcess")) return FALSE;
  std::shared_ptr<ProcessObject> object = Lookup<ProcessObject>(process);
  if (object == nullptr) return FALSE;
  if (exit_code == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (!object->WaitFor(absl::ZeroDuration())) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  // WNOWAIT leaves the child to whoever reaps it; a child already reaped,
  // or another process's, has no code to read.
  siginfo_t info = {};
  const int status =
      object->pidfd() >= 0
          ? ::waitid(static_cast<idtype_t>(P_PIDFD), object->pidfd(), &info,
                     WEXITED | WNOHANG | WNOWAIT)
          : ::waitid(P_PID, object->pid(), &info, WEXITED | WNOHANG | WNOWAIT);
  if (status != 0 || info.si_pid == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *exit_code = static_cast<DWORD>(info.si_status);
  return TRUE;
}
