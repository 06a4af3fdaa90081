// What the host's pipe steps call: the Win32 exports of libkest_native.so
// and the Win32 functions the host calls directly in libkest_win32.so, which
// it loads as it would the system's libraries.
#ifndef KEST_TOOLS_HOST_PIPE_EXPORTS_H_
#define KEST_TOOLS_HOST_PIPE_EXPORTS_H_

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"

namespace kest::host {

// Win32 widths: HANDLE a pointer, DWORD/ULONG 32-bit, BOOL a 32-bit int.
using Handle = void*;
using Dword = uint32_t;
using Bool = int32_t;

// The platform's OVERLAPPED layout.
struct Overlapped {
  uintptr_t internal = 0;
  uintptr_t internal_high = 0;
  uint32_t offset = 0;
  uint32_t offset_high = 0;
  Handle event = nullptr;
};

struct PipeExports {
  // libkest_native.so
  Dword (*ff_GetLastError)() = nullptr;
  Handle (*ff_CreateNamedPipe)(const char16_t* name, const char16_t* sddl,
                               bool first_instance) = nullptr;
  Handle (*ffi_CreateFileW)(const char16_t* name, Dword access, Dword share,
                            void* attributes, Dword disposition, Dword flags,
                            Handle template_file) = nullptr;
  Handle (*ffi_createEventW)(void* attributes, Bool manual_reset,
                             Bool initial_state, const char16_t* name) = nullptr;
  Bool (*ffi_ConnectNamedPipe)(Handle pipe, Overlapped* overlapped) = nullptr;
  Dword (*ff_WaitForSingleObject)(Handle object, Dword milliseconds) = nullptr;
  Bool (*ffi_WaitForOverlappedCompletion)(Handle file,
                                          Overlapped* overlapped) = nullptr;
  Bool (*ffi_CancelIoEx)(Handle file, Overlapped* overlapped) = nullptr;
  Bool (*ff_GetNamedPipeClientProcessId)(Handle pipe, uint32_t* id) = nullptr;
  Bool (*ff_GetNamedPipeServerProcessId)(Handle pipe, uint32_t* id) = nullptr;
  Dword (*ffi_NamedPipeClientSessionId)(Handle pipe) = nullptr;
  Dword (*ffi_NamedPipeServerSessionId)(Handle pipe) = nullptr;
  Dword (*ffi_ProcessIdToSessionId)(Dword process_id) = nullptr;
  // libkest_win32.so
  Bool (*ReadFile)(Handle file, void* buffer, Dword size, Dword* read,
                   Overlapped* overlapped) = nullptr;
  Bool (*WriteFile)(Handle file, const void* buffer, Dword size,
                    Dword* written, Overlapped* overlapped) = nullptr;
  Bool (*CloseHandle)(Handle object) = nullptr;
  Bool (*DisconnectNamedPipe)(Handle pipe) = nullptr;
  Bool (*ResetEvent)(Handle event) = nullptr;
  Dword (*GetLastError)() = nullptr;
  Bool (*GetOverlappedResult)(Handle file, Overlapped* overlapped,
                              Dword* transferred, Bool wait) = nullptr;
};

// Binds the exports of the loaded library at `native_path` and of the
// libkest_win32.so beside it; an error names the first one missing.
absl::StatusOr<PipeExports> LoadPipeExports(const std::string& native_path);

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_PIPE_EXPORTS_H_
