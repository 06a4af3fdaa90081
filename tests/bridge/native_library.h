// The bridge's exports and the Dart dynamic-linking entry point, found in the
// built libkest_native.so the way the host finds them.
#ifndef KEST_TESTS_BRIDGE_NATIVE_LIBRARY_H_
#define KEST_TESTS_BRIDGE_NATIVE_LIBRARY_H_

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/fake_dart_host.h"

namespace kest::testing {

struct NativeLibrary {
  using RegisterFunction = void (*)(FakeDartHost::EventFunction,
                                    FakeDartHost::LogFunction,
                                    FakeDartHost::SessionsChangedFunction);
  using InitializeApiFunction = intptr_t (*)(void*);

  void* handle = nullptr;
  RegisterFunction register_dart_interop = nullptr;
  FakeDartHost::FreeFunction free_handle = nullptr;
  void (*free_logging_message_handle)(char*) = nullptr;
  InitializeApiFunction initialize_api_dl = nullptr;

  // Loaded once per process and kept loaded; the fake host frees lines with
  // the library's ffi_FreeHandle. Ends the process when anything is missing.
  static const NativeLibrary& Get() {
    static const NativeLibrary library = Load();
    return library;
  }

  // The address of one of the library's exported *_DL pointers.
  void* DataSymbol(const char* name) const { return Symbol(handle, name); }

  // Points `function` at the export `name`; ends the process when missing.
  template <typename F>
  void BindExport(F*& function, const char* name) const {
    function = reinterpret_cast<F*>(Symbol(handle, name));
  }

 private:
  static void* Symbol(void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
      std::fprintf(stderr, "missing export %s\n", name);
      std::abort();
    }
    return symbol;
  }

  static NativeLibrary Load() {
    NativeLibrary library;
    library.handle =
        dlopen(KEST_NATIVE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library.handle == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      std::abort();
    }
    library.register_dart_interop = reinterpret_cast<RegisterFunction>(
        Symbol(library.handle, "ffi_RegisterDartInterop"));
    library.free_handle = reinterpret_cast<FakeDartHost::FreeFunction>(
        Symbol(library.handle, "ffi_FreeHandle"));
    library.free_logging_message_handle = reinterpret_cast<void (*)(char*)>(
        Symbol(library.handle, "ffi_FreeLoggingMessageHandle"));
    library.initialize_api_dl = reinterpret_cast<InitializeApiFunction>(
        Symbol(library.handle, "Dart_InitializeApiDL"));
    FakeDartHost::Get().SetFreeFunction(library.free_handle);
    return library;
  }
};

}  // namespace kest::testing

#endif  // KEST_TESTS_BRIDGE_NATIVE_LIBRARY_H_
