// ff_CreateNamedPipe: the host's message pipe, secured by an SDDL text.
#include "base/log/log.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/namedpipeapi.h"
#include "platform/win32/sddl.h"
#include "platform/win32/winbase.h"
#include "windows/last_error_slot.h"
#include "windows/win32_ffi.h"

namespace {

// Creates one instance of a duplex, overlapped message pipe, with access governed by a security
// descriptor converted from SDDL text when the caller gives one. A scope object holds the
// converted descriptor until the create call is over, because the attributes only point at it.
// Failures put the Win32 error in the shared slot and return INVALID_HANDLE_VALUE; success leaves
// the slot as it was.
constexpr DWORD kPipeMode =
    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kBufferSize = 1024;

// Frees the converted descriptor on every path out.
class LocalDescriptor {
 public:
  LocalDescriptor() = default;
  ~LocalDescriptor() { LocalFree(descriptor_); }
  LocalDescriptor(const LocalDescriptor&) = delete;
  LocalDescriptor& operator=(const LocalDescriptor&) = delete;
  // Call this only while the member is still null: a second conversion would overwrite the first
  // pointer and leak it.
  PSECURITY_DESCRIPTOR* out() { return &descriptor_; }
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

HANDLE ff_CreateNamedPipe(const WCHAR* name, const WCHAR* sddl,
                          bool first_instance) {
  LocalDescriptor descriptor;
  // Null or empty text skips the conversion, so the descriptor stays null and Windows applies its
  // default security to the pipe.
  if (sddl != nullptr && sddl[0] != 0) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl, SDDL_REVISION_1, descriptor.out(), nullptr)) {
      win32_ffi::StoreThreadLastError();
      LOG(ERROR) << "ConvertStringSecurityDescriptorToSecurityDescriptorW "
                    "failed: "
                 << win32_ffi::LoadLastError();
      return INVALID_HANDLE_VALUE;
    }
  }
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor.get();
  attributes.bInheritHandle = FALSE;
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  // With this flag the creation fails if an instance of the name already exists, so the caller
  // knows it owns the name.
  if (first_instance) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE pipe = CreateNamedPipeW(name, open_mode, kPipeMode,
                                 PIPE_UNLIMITED_INSTANCES, kBufferSize,
                                 kBufferSize, 0, &attributes);
  if (pipe == INVALID_HANDLE_VALUE) win32_ffi::StoreThreadLastError();
  return pipe;
}
