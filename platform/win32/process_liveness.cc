// Whether a process has ended (its pidfd is readable once it has, zombie or
// reaped) and GetExitCodeProcess for the caller's own children.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/proc_text.h"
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

// The text of /proc/<pid>/stat after the name, starting with the space
// before the state; empty when it cannot be read. One read: the kernel
// formats the file on each read call.
std::string FieldsAfterName(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[1024];
  const ssize_t length = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (length <= 0) return "";
  return std::string(
      StatFieldsAfterName(std::string_view(text, static_cast<size_t>(length))));
}

// The one-letter state ('Z' zombie), or 0 when the process is gone.
char StateOf(pid_t pid) {
  const std::string fields = FieldsAfterName(pid);
  return fields.size() < 2 ? 0 : fields[1];
}

}  // namespace

std::string_view StatFieldsAfterName(std::string_view stat) {
  const size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string_view::npos) return {};
  return stat.substr(end_of_name + 1);
}

unsigned long long StatNumericField(std::string_view fields_after_name,
                                    int number) {
  // Up to the first NUL, as the text was read as a C string.
  const std::string fields(fields_after_name.substr(0, fields_after_name.find('\0')));
  const char* field = fields.c_str();
  for (int skipped = 3; skipped < number && *field != '\0'; ++skipped) {
    while (*field == ' ') ++field;
    while (*field != ' ' && *field != '\0') ++field;
  }
  return std::strtoull(field, nullptr, 10);
}

int OpenPidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

unsigned long long StartTimeOf(pid_t pid) {
  return StatNumericField(FieldsAfterName(pid), 22);
}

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
