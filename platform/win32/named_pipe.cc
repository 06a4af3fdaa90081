// The named-pipe calls: instance creation against the process's registry of
// listeners, and the per-end calls on pipe handles.
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/namedpipeapi.h"
#include "platform/win32/pipe_end.h"
#include "platform/win32/pipe_listener.h"
#include "platform/win32/pipe_name.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/security_descriptor_size.h"
#include "platform/win32/winerror.h"

namespace {

using kest::win32::PipeEnd;
using kest::win32::PipeListener;

// Implements the pipe calls as checks around two kinds of object: a PipeListener for a name and a
// PipeEnd for a handle. CreateNamedPipeW validates its arguments, gets the listener for the name's
// socket address from the process-wide registry, adds a new PipeEnd to it and puts that in the
// handle table. The other calls look the PipeEnd up by handle and forward to it. The registry
// keeps only weak references, so a name lives no longer than its instances and the calls still
// using them.
constexpr DWORD kOpenModes = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                             FILE_FLAG_FIRST_PIPE_INSTANCE |
                             FILE_FLAG_WRITE_THROUGH;
// Bits outside this mask, such as PIPE_NOWAIT, are refused as invalid parameters, whereas byte
// mode passes the mask and is refused as unsupported.
constexpr DWORD kPipeModes = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE |
                             PIPE_REJECT_REMOTE_CLIENTS;

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The listeners of this process by socket address. A listener lives while
// an instance (or a call still using one) holds it.
class ListenerRegistry {
 public:
  // Allocated once and not destroyed, so calls made while the process exits still find a live
  // registry.
  static ListenerRegistry& Get() {
    static ListenerRegistry* const registry = new ListenerRegistry;
    return *registry;
  }

  // The listener for a new instance: this process's one for the name, or a
  // new one. Null with the last error set.
  std::shared_ptr<PipeListener> ForNewInstance(const std::string& address,
                                               bool first_instance) {
    // Held across the lookup and the start, so two threads creating the same name cannot each
    // start a listener for it.
    absl::MutexLock lock(&mu_);
    // The lookup inserts an empty entry for an unknown name; lock() on it, or on an expired one,
    // gives null.
    std::shared_ptr<PipeListener> listener = listeners_[address].lock();
    // A listener can outlive its last instance while a call holds it, so being alive is not enough
    // to refuse a first instance; its count decides.
    if (listener != nullptr && first_instance &&
        listener->InstanceCount() > 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (listener == nullptr) {
      listener = PipeListener::Start(address);
      if (listener == nullptr) {
        // Removes the empty entry that the lookup made.
        listeners_.erase(address);
        return nullptr;
      }
      listeners_[address] = listener;
    }
    return listener;
  }

 private:
  absl::Mutex mu_;
  absl::flat_hash_map<std::string, std::weak_ptr<PipeListener>> listeners_
      ABSL_GUARDED_BY(mu_);
};

// The descriptor's bytes to keep with the instance; false when the
// attributes carry one that is not in self-relative form.
bool CopyDescriptor(const SECURITY_ATTRIBUTES* attributes,
                    std::string* descriptor) {
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
    return true;
  }
  const size_t size =
      kest::win32::SelfRelativeDescriptorSize(attributes->lpSecurityDescriptor);
  if (size == 0) return false;
  // A self-relative descriptor is one contiguous block, so a flat copy of size bytes holds all of
  // it.
  descriptor->assign(static_cast<const char*>(attributes->lpSecurityDescriptor),
                     size);
  return true;
}

// The shared pointer keeps the end alive for the whole call even if another thread closes the
// handle meanwhile.
std::shared_ptr<PipeEnd> PipeOrFail(HANDLE pipe) {
  std::shared_ptr<PipeEnd> end = kest::win32::FindPipe(pipe);
  if (end == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return end;
}

// Takes PipeEnd::ClientProcess or PipeEnd::ServerProcess as a member pointer, so the client and
// server variants share the checks; the process id is then translated into a session id.
BOOL SessionOf(bool (PipeEnd::*process)(pid_t*), HANDLE pipe,
               PULONG session_id) {
  std::shared_ptr<PipeEnd> end = PipeOrFail(pipe);
  if (end == nullptr) return FALSE;
  if (session_id == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t pid = 0;
  if (!((*end).*process)(&pid)) return FALSE;
  return ProcessIdToSessionId(static_cast<DWORD>(pid), session_id);
}

BOOL ProcessOf(bool (PipeEnd::*process)(pid_t*), HANDLE pipe,
               PULONG process_id) {
  std::shared_ptr<PipeEnd> end = PipeOrFail(pipe);
  if (end == nullptr) return FALSE;
  if (process_id == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The result goes through a local pid_t, so *process_id stays untouched when the query fails.
  pid_t pid = 0;
  if (!((*end).*process)(&pid)) return FALSE;
  *process_id = static_cast<ULONG>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode,
                        DWORD max_instances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES security_attributes) {
  if (kest::win32::InjectedFailure("CreateNamedPipeW")) {
    return INVALID_HANDLE_VALUE;
  }
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::optional<std::string> address =
      kest::win32::PipeSocketAddress(name);
  if (!address.has_value()) return Fail(ERROR_INVALID_NAME);
  // Extracts the direction: PIPE_ACCESS_INBOUND is 1, PIPE_ACCESS_OUTBOUND 2 and
  // PIPE_ACCESS_DUPLEX both, so 0 means that neither was asked for.
  const DWORD access = open_mode & PIPE_ACCESS_DUPLEX;
  if (access == 0 || (open_mode & ~kOpenModes) != 0 ||
      (pipe_mode & ~kPipeModes) != 0 || max_instances == 0 ||
      max_instances > PIPE_UNLIMITED_INSTANCES) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if ((pipe_mode & (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE)) !=
      (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE)) {
    return Fail(ERROR_NOT_SUPPORTED);
  }
  std::string descriptor;
  if (!CopyDescriptor(security_attributes, &descriptor)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::shared_ptr<PipeListener> listener =
      ListenerRegistry::Get().ForNewInstance(
          *address, (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0);
  if (listener == nullptr) return INVALID_HANDLE_VALUE;
  auto instance = std::make_shared<PipeEnd>(
      listener, std::move(descriptor), (access & PIPE_ACCESS_INBOUND) != 0,
      (access & PIPE_ACCESS_OUTBOUND) != 0);
  // Refused when the name already has its limit of instances; the last error is left as
  // AddInstance set it, and no handle has been made yet.
  if (!listener->AddInstance(instance, max_instances)) {
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = kest::win32::Insert(std::move(instance));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  if (kest::win32::InjectedFailure("ConnectNamedPipe")) return FALSE;
  std::shared_ptr<PipeEnd> end = PipeOrFail(pipe);
  return end == nullptr ? FALSE : end->Connect(overlapped);
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  if (kest::win32::InjectedFailure("DisconnectNamedPipe")) return FALSE;
  std::shared_ptr<PipeEnd> end = PipeOrFail(pipe);
  return end == nullptr ? FALSE : end->Disconnect();
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG client_process_id) {
  if (kest::win32::InjectedFailure("GetNamedPipeClientProcessId")) return FALSE;
  return ProcessOf(&PipeEnd::ClientProcess, pipe, client_process_id);
}

BOOL GetNamedPipeServerProcessId(HANDLE pipe, PULONG server_process_id) {
  if (kest::win32::InjectedFailure("GetNamedPipeServerProcessId")) return FALSE;
  return ProcessOf(&PipeEnd::ServerProcess, pipe, server_process_id);
}

BOOL GetNamedPipeClientSessionId(HANDLE pipe, PULONG client_session_id) {
  if (kest::win32::InjectedFailure("GetNamedPipeClientSessionId")) return FALSE;
  return SessionOf(&PipeEnd::ClientProcess, pipe, client_session_id);
}

BOOL GetNamedPipeServerSessionId(HANDLE pipe, PULONG server_session_id) {
  if (kest::win32::InjectedFailure("GetNamedPipeServerSessionId")) return FALSE;
  return SessionOf(&PipeEnd::ServerProcess, pipe, server_session_id);
}
