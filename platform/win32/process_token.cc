// Process and token handles over /proc: a process's user is the owner of
// its /proc/<pid> folder (its effective uid); its liveness is a pidfd.
#include "platform/win32/process_token.h"

#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/process_identity.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Whether /proc/<pid>/<link> resolves (or exists but may not be read).
bool LinkResolves(pid_t pid, const char* link) {
  char path[40];
  std::snprintf(path, sizeof(path), "/proc/%d/%s", static_cast<int>(pid), link);
  char target[1];
  return ::readlink(path, target, sizeof(target)) >= 0 || errno != ENOENT;
}

// Whether this process's ids are those of the initial pid namespace (its
// namespace file has that namespace's fixed inode number).
bool InInitialPidNamespace() {
  constexpr ino_t kInitialPidNamespaceInode = 0xEFFFFFFCU;
  struct stat namespace_file;
  return ::stat("/proc/self/ns/pid", &namespace_file) == 0 &&
         namespace_file.st_ino == kInitialPidNamespaceInode;
}

// What kcmp tells of `pid` against process 2, which in the initial pid
// namespace is the kernel's thread starter for the system's whole life:
// the kernel threads it starts share its (absent) address space and its
// file-system context; a program has an address space and a context of its
// own (a kernel thread that borrows a program's address space keeps the
// shared context). Two cheap calls, where the /proc links take path walks.
enum class ContextKind { kKernelThread, kProgram, kUnknown };
ContextKind KindByContext(pid_t pid) {
  static const bool initial_namespace = InInitialPidNamespace();
  if (!initial_namespace) return ContextKind::kUnknown;
  const long memory = ::syscall(SYS_kcmp, 2, pid, KCMP_VM, 0, 0);
  if (memory < 0) return ContextKind::kUnknown;
  const long context = ::syscall(SYS_kcmp, 2, pid, KCMP_FS, 0, 0);
  if (context < 0) return ContextKind::kUnknown;
  if (memory == 0 && context == 0) return ContextKind::kKernelThread;
  if (memory != 0 && context != 0) return ContextKind::kProgram;
  return ContextKind::kUnknown;
}

// Whether `pid` is a kernel thread, told by two link reads rather than the
// costly status file: a kernel thread has no image but a working folder; a
// process that has ended (or does not exist) has neither. One that is
// ending may have the folder still, and is refused like a kernel thread.
// The kcmp test answers first where it can (the links then agree).
bool IsKernelThreadQuick(pid_t pid) {
  switch (KindByContext(pid)) {
    case ContextKind::kKernelThread:
      return true;
    case ContextKind::kProgram:
      return false;
    case ContextKind::kUnknown:
      break;
  }
  return !LinkResolves(pid, "exe") && LinkResolves(pid, "cwd");
}

// The owner of the /proc/<pid> folder: the process's effective uid (the
// kernel gives the folder that owner even for a process that is not
// dumpable), root for a kernel thread.
std::optional<uid_t> EntryOwner(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof(path), "/proc/%d", static_cast<int>(pid));
  struct stat entry;
  if (::stat(path, &entry) != 0) return std::nullopt;
  return entry.st_uid;
}

// Whether the process `pidfd` holds has not been reaped, so that its id is
// still its own (a signal of 0 finds no process after the reaping).
bool StillHoldsItsId(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 ||
         errno == EPERM;
}

// OpenProcess for root, who opens every process but kernel threads: the
// pidfd first, then the owner from the entry, which is the pidfd's
// process's own as long as that process still holds the id after the read.
HANDLE OpenAnyProcess(pid_t pid) {
  if (IsKernelThreadQuick(pid)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int pidfd = OpenPidfd(pid);
  const std::optional<uid_t> owner =
      pidfd < 0 ? std::nullopt : EntryOwner(pid);
  if (!owner || !StillHoldsItsId(pidfd)) {
    if (pidfd >= 0) ::close(pidfd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Insert(std::make_shared<ProcessObject>(pid, *owner, pidfd));
}

}  // namespace

std::optional<uid_t> EffectiveUidOf(pid_t pid) { return EntryOwner(pid); }

}  // namespace kest::win32

HANDLE OpenProcess(DWORD /*desired_access*/, BOOL /*inherit_handle*/,
                   DWORD process_id) {
  using namespace kest::win32;
  if (InjectedFailure("OpenProcess")) return nullptr;
  const pid_t pid = static_cast<pid_t>(process_id);
  const uid_t caller = ::geteuid();
  if (process_id == 0 || pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (caller == 0) return OpenAnyProcess(pid);
  // Another caller's refusal of others' processes needs only the entry.
  const std::optional<uid_t> owner = EntryOwner(pid);
  if (!owner) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (*owner != caller) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The entry is looked at again once the pidfd is held, so a process that
  // took over the id meanwhile is not opened under the first one's user.
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0 || EntryOwner(pid) != owner) {
    if (pidfd >= 0) ::close(pidfd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Insert(
      std::make_shared<ProcessObject>(pid, *owner, pidfd));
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
