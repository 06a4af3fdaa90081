// The Win32 exports of libkest_native.so and the Win32 functions the host
// calls directly in libkest_win32.so, found with dlsym as the host finds
// them. Shared by the tests and their child program.
#ifndef KEST_TESTS_WINDOWS_WIN32_LIBRARY_H_
#define KEST_TESTS_WINDOWS_WIN32_LIBRARY_H_

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/win32/types.h"

namespace kest::testing {

// Opens two shared libraries and fills a table of typed function pointers that callers reach
// through Get. The first Get runs Load, which opens a library with Open before it looks up that
// library's names with Bind, and later calls return the same table. A library that does not open
// or a name that is not found aborts the process, so callers use the pointers without null checks.
struct Win32Library {
  // libkest_native.so
  void* native = nullptr;
  DWORD (*ff_GetLastError)() = nullptr;
  BOOL (*ff_GetNamedPipeClientProcessId)(HANDLE, ULONG*) = nullptr;
  BOOL (*ff_GetNamedPipeServerProcessId)(HANDLE, ULONG*) = nullptr;
  HANDLE (*ffi_CreateFileW)(const WCHAR*, DWORD, DWORD, SECURITY_ATTRIBUTES*,
                            DWORD, DWORD, HANDLE) = nullptr;
  HANDLE (*ffi_createEventW)(SECURITY_ATTRIBUTES*, BOOL, BOOL,
                             const WCHAR*) = nullptr;
  BOOL (*ffi_CancelIoEx)(HANDLE, OVERLAPPED*) = nullptr;
  BOOL (*ffi_WaitForOverlappedCompletion)(HANDLE, OVERLAPPED*) = nullptr;
  DWORD (*ff_WaitForSingleObject)(HANDLE, DWORD) = nullptr;
  BOOL (*ffi_ConnectNamedPipe)(HANDLE, OVERLAPPED*) = nullptr;
  DWORD (*ffi_ProcessIdToSessionId)(DWORD) = nullptr;
  DWORD (*ffi_NamedPipeServerSessionId)(HANDLE) = nullptr;
  DWORD (*ffi_NamedPipeClientSessionId)(HANDLE) = nullptr;
  HANDLE (*ff_CreateNamedPipe)(const WCHAR*, const WCHAR*, bool) = nullptr;

  // libkest_win32.so
  void* win32 = nullptr;
  BOOL (*ReadFile)(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) = nullptr;
  BOOL (*WriteFile)(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) = nullptr;
  BOOL (*CloseHandle)(HANDLE) = nullptr;
  BOOL (*DisconnectNamedPipe)(HANDLE) = nullptr;
  BOOL (*SetEvent)(HANDLE) = nullptr;
  BOOL (*ResetEvent)(HANDLE) = nullptr;
  DWORD (*GetLastError)() = nullptr;
  HLOCAL (*LocalFree)(HLOCAL) = nullptr;
  void (*CoTaskMemFree)(void*) = nullptr;
  BOOL (*GetOverlappedResult)(HANDLE, OVERLAPPED*, DWORD*, BOOL) = nullptr;

  // Loaded once per process and kept; ends the process when anything is
  // missing.
  static const Win32Library& Get() {
    static const Win32Library library = Load();
    return library;
  }

 private:
  // Function is deduced from the field, so the cast gives the type the field declares. Nothing
  // compares that type with the library's real signature: a changed export needs its field changed
  // by hand.
  template <typename Function>
  static void Bind(void* handle, const char* name, Function* function) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
      std::fprintf(stderr, "missing export %s\n", name);
      std::abort();
    }
    *function = reinterpret_cast<Function>(symbol);
  }

  static void* Open(const char* path) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps
    // names such as ReadFile out of the global lookup, and RTLD_NODELETE keeps the stored pointers
    // valid.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      std::abort();
    }
    return handle;
  }

  static Win32Library Load() {
    Win32Library l;
    l.native = Open(KEST_NATIVE_PATH);
// The field name doubles as the export name: KEST_BIND(win32, SetEvent) becomes Bind(l.win32,
// "SetEvent", &l.SetEvent). Renaming a field therefore changes the symbol that is looked up.
#define KEST_BIND(handle, name) Bind(l.handle, #name, &l.name)
    KEST_BIND(native, ff_GetLastError);
    KEST_BIND(native, ff_GetNamedPipeClientProcessId);
    KEST_BIND(native, ff_GetNamedPipeServerProcessId);
    KEST_BIND(native, ffi_CreateFileW);
    KEST_BIND(native, ffi_createEventW);
    KEST_BIND(native, ffi_CancelIoEx);
    KEST_BIND(native, ffi_WaitForOverlappedCompletion);
    KEST_BIND(native, ff_WaitForSingleObject);
    KEST_BIND(native, ffi_ConnectNamedPipe);
    KEST_BIND(native, ffi_ProcessIdToSessionId);
    KEST_BIND(native, ffi_NamedPipeServerSessionId);
    KEST_BIND(native, ffi_NamedPipeClientSessionId);
    KEST_BIND(native, ff_CreateNamedPipe);
    l.win32 = Open(KEST_WIN32_PATH);
    KEST_BIND(win32, ReadFile);
    KEST_BIND(win32, WriteFile);
    KEST_BIND(win32, CloseHandle);
    KEST_BIND(win32, DisconnectNamedPipe);
    KEST_BIND(win32, SetEvent);
    KEST_BIND(win32, ResetEvent);
    KEST_BIND(win32, GetLastError);
    KEST_BIND(win32, LocalFree);
    KEST_BIND(win32, CoTaskMemFree);
    KEST_BIND(win32, GetOverlappedResult);
#undef KEST_BIND
    return l;
  }
};

}  // namespace kest::testing

#endif  // KEST_TESTS_WINDOWS_WIN32_LIBRARY_H_
