// Exit codes of our own children through waitid(WNOWAIT): the child stays
// a zombie for whoever reaps it.
#include "platform/win32/process_exit_code.h"

#include <sys/wait.h>

#include <memory>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {

BOOL ChildExitCode(HANDLE process, DWORD* exit_code) {
  std::shared_ptr<ProcessObject> object = Lookup<ProcessObject>(process);
  if (object == nullptr) return FALSE;
  if (exit_code == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(object->pid()), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (info.si_pid == 0) {
    *exit_code = STILL_ACTIVE;
  } else if (info.si_code == CLD_EXITED) {
    *exit_code = static_cast<DWORD>(info.si_status);
  } else {
    *exit_code = 128u + static_cast<DWORD>(info.si_status);
  }
  return TRUE;
}

}  // namespace kest::win32
