// Test support: the crash exports of the loaded libkest_native.so.
#ifndef KEST_TESTS_CRASH_CRASH_EXPORTS_LIBRARY_H_
#define KEST_TESTS_CRASH_CRASH_EXPORTS_LIBRARY_H_

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/win32/types.h"

namespace kest::testing {

// Loads the native library and its win32 companion once per process and binds the crash exports to
// typed function pointers. Tests reach them through Exports(), whose first call does the loading
// and ends the process if a library or an export is missing. Annotations() builds on that table:
// it fetches the current annotations, copies them into a map and releases the memory the export
// handed over.
struct CrashExports {
  bool (*register_crash_handler)(const WCHAR*, const WCHAR*, const WCHAR*,
                                 const WCHAR*, const WCHAR**, const WCHAR**,
                                 uint32_t, const WCHAR**, uint32_t);
  bool (*register_crash_handler_with_version)(const char*, const char*);
  bool (*attach_existing_crash_handler_with_version)(const char*, const char*,
                                                     const char*);
  bool (*ffi_RegisterCrashHandler)(const WCHAR*, const WCHAR*, const WCHAR*,
                                   const WCHAR*, const WCHAR**, const WCHAR**,
                                   uint32_t);
  bool (*register_wer_module)(const char*);
  void (*get_ipc_pipe_name)(char*, uint32_t);
  void (*get_ipc_pipename)(char*);
  void (*update_annotation)(const char*, const char*);
  void (*update_stack_traces)(const char*);
  void (*send_simulated_crash_report)();
  void (*ffi_SendSimulatedCrashReport)();
  void (*get_client_id)(char*, uint32_t);
  uint32_t (*get_annotations)(char***, char***);
  bool (*add_memory_range)(const char*, size_t);
  bool (*remove_memory_range)(const char*, size_t);
  bool (*redirect_stderr)(const char*, const char*);
  bool (*dump_status)(int32_t*, int32_t*, int32_t*);
  bool (*ffi_DumpStatus)();
  void (*trigger_ud2_crash)();
  void (*trigger_debugbreak)();
  void (*CoTaskMemFree)(void*);
};

// F comes from the slot's own type, so the struct field decides the signature and dlsym checks the
// name alone.
template <typename F>
void Bind(void* library, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(dlsym(library, name));
  if (*slot == nullptr) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::abort();
  }
}

inline const CrashExports& Exports() {
  static const CrashExports exports = [] {
    // RTLD_NOW resolves the library's function references during loading, so an unresolved one
    // fails here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the global
    // scope, so they are looked up through the handle.
    void* native = dlopen(KEST_NATIVE_PATH, RTLD_NOW | RTLD_LOCAL);
    // The companion is expected in the same folder: /out/libkest_native.so leads to
    // /out/libkest_win32.so.
    std::string win32_path =
        std::filesystem::path(KEST_NATIVE_PATH).parent_path() / "libkest_win32.so";
    void* win32 = dlopen(win32_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (native == nullptr || win32 == nullptr) std::abort();
    CrashExports e{};
// One token serves as both the export's name and the field's name, so a field must be spelled
// exactly like its export.
#define KEST_BIND(name) Bind(native, #name, &e.name)
    KEST_BIND(register_crash_handler);
    KEST_BIND(register_crash_handler_with_version);
    KEST_BIND(attach_existing_crash_handler_with_version);
    KEST_BIND(ffi_RegisterCrashHandler);
    KEST_BIND(register_wer_module);
    KEST_BIND(get_ipc_pipe_name);
    KEST_BIND(get_ipc_pipename);
    KEST_BIND(update_annotation);
    KEST_BIND(update_stack_traces);
    KEST_BIND(send_simulated_crash_report);
    KEST_BIND(ffi_SendSimulatedCrashReport);
    KEST_BIND(get_client_id);
    KEST_BIND(get_annotations);
    KEST_BIND(add_memory_range);
    KEST_BIND(remove_memory_range);
    KEST_BIND(redirect_stderr);
    KEST_BIND(dump_status);
    KEST_BIND(ffi_DumpStatus);
    KEST_BIND(trigger_ud2_crash);
    KEST_BIND(trigger_debugbreak);
#undef KEST_BIND
    Bind(win32, "CoTaskMemFree", &e.CoTaskMemFree);
    return e;
  }();
  return exports;
}

// The caller owns the two arrays and each string in them, and all of it goes back through
// CoTaskMemFree.
inline std::map<std::string, std::string> Annotations() {
  char** keys = nullptr;
  char** values = nullptr;
  uint32_t count = Exports().get_annotations(&keys, &values);
  std::map<std::string, std::string> result;
  for (uint32_t i = 0; i < count; ++i) {
    // The map copies both strings before they are freed. If a key came twice, the later value
    // would win.
    result[keys[i]] = values[i];
    Exports().CoTaskMemFree(keys[i]);
    Exports().CoTaskMemFree(values[i]);
  }
  // The arrays hold the string pointers, so they are freed after the loop. They are freed for a
  // count of 0 too, as the export can return empty blocks.
  Exports().CoTaskMemFree(keys);
  Exports().CoTaskMemFree(values);
  return result;
}

}  // namespace kest::testing

#endif  // KEST_TESTS_CRASH_CRASH_EXPORTS_LIBRARY_H_
