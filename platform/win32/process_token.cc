// Process and token handles over /proc: a process's user is the effective
// uid on the "Uid:" line of /proc/<pid>/status; its liveness is a pidfd.
#include "platform/win32/process_token.h"

#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/process_identity.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {

std::optional<uid_t> EffectiveUidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0;
    unsigned long effective = 0;
    if (fields >> real >> effective) return static_cast<uid_t>(effective);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kest::win32

HANDLE OpenProcess(DWORD /*desired_access*/, BOOL /*inherit_handle*/,
                   DWORD process_id) {
  using namespace kest::win32;
  if (InjectedFailure("OpenProcess")) return nullptr;
  const pid_t pid = static_cast<pid_t>(process_id);
  // The pidfd comes first, so the status read below is of that process.
  const int pidfd = process_id == 0 || pid <= 0 ? -1 : OpenPidfd(pid);
  const std::optional<uid_t> uid =
      pidfd < 0 ? std::nullopt : EffectiveUidOf(pid);
  if (!uid) {
    if (pidfd >= 0) ::close(pidfd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uid_t caller = ::geteuid();
  if ((caller != 0 && *uid != caller) || IsKernelThread(pid)) {
    ::close(pidfd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return Insert(std::make_shared<ProcessObject>(pid, *uid, pidfd));
}

BOOL OpenProcessToken(HANDLE process, DWORD /*desired_access*/,
                      PHANDLE token) {
  using namespace kest::win32;
  if (InjectedFailure("OpenProcessToken")) return FALSE;
  pid_t pid;
  uid_t uid;
  if (process == INVALID_HANDLE_VALUE) {
    pid = ::getpid();
    uid = ::geteuid();
  } else {
    std::shared_ptr<ProcessObject> object = Lookup<ProcessObject>(process);
    if (object == nullptr) return FALSE;
    pid = object->pid();
    uid = object->uid();
  }
  if (token == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  *token = Insert(TokenOfProcess(pid, uid));
  return TRUE;
}
