// Binds the pipe steps' functions by name in the two libraries.
#include "tools/host/pipe_exports.h"

#include <dlfcn.h>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace kest::host {
namespace {

// Fills one table of function pointers from two libraries, the native one at a given path and the
// Win32 one in the same folder. Both are opened before any lookup starts, so a library that cannot
// be loaded is reported ahead of a missing export. The lookups share one status, and the table is
// returned only if it is still ok after the last.
absl::StatusOr<void*> Open(const std::string& path) {
  // RTLD_NOW makes unresolved symbols fail here and not at a first call; RTLD_NODELETE keeps the
  // bound pointers valid even if a handle is closed.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    return absl::NotFoundError(absl::StrCat("cannot load ", path, ": ", dlerror()));
  }
  return library;
}

template <typename F>
absl::Status Bind(void* library, const char* name, F*& function) {
  function = reinterpret_cast<F*>(dlsym(library, name));
  if (function == nullptr) {
    return absl::NotFoundError(absl::StrCat("no export ", name));
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<PipeExports> LoadPipeExports(const std::string& native_path) {
  absl::StatusOr<void*> native = Open(native_path);
  if (!native.ok()) return native.status();
  const size_t slash = native_path.find_last_of('/');
  // "/opt/kest/libkest_native.so" gives "/opt/kest", and a bare file name gives the current
  // folder, ".".
  const std::string folder =
      slash == std::string::npos ? "." : native_path.substr(0, slash);
  absl::StatusOr<void*> win32 = Open(folder + "/libkest_win32.so");
  if (!win32.ok()) return win32.status();
  PipeExports e;
  absl::Status status;
// The name serves as both export string and struct member, so the two spellings must stay
// identical. After a failure the remaining lines do nothing, which preserves the first error.
#define KEST_BIND(library, name) \
  if (status.ok()) status = Bind(*library, #name, e.name)
  KEST_BIND(native, ff_GetLastError);
  KEST_BIND(native, ff_CreateNamedPipe);
  KEST_BIND(native, ffi_CreateFileW);
  KEST_BIND(native, ffi_createEventW);
  KEST_BIND(native, ffi_ConnectNamedPipe);
  KEST_BIND(native, ff_WaitForSingleObject);
  KEST_BIND(native, ffi_WaitForOverlappedCompletion);
  KEST_BIND(native, ffi_CancelIoEx);
  KEST_BIND(native, ff_GetNamedPipeClientProcessId);
  KEST_BIND(native, ff_GetNamedPipeServerProcessId);
  KEST_BIND(native, ffi_NamedPipeClientSessionId);
  KEST_BIND(native, ffi_NamedPipeServerSessionId);
  KEST_BIND(native, ffi_ProcessIdToSessionId);
  KEST_BIND(win32, ReadFile);
  KEST_BIND(win32, WriteFile);
  KEST_BIND(win32, CloseHandle);
  KEST_BIND(win32, DisconnectNamedPipe);
  KEST_BIND(win32, ResetEvent);
  // Failures of the functions bound from this library are read through its own GetLastError, those
  // of the native exports through ff_GetLastError.
  KEST_BIND(win32, GetLastError);
  KEST_BIND(win32, GetOverlappedResult);
#undef KEST_BIND
  if (!status.ok()) return status;
  return e;
}

}  // namespace kest::host
