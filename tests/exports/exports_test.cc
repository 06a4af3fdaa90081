// Loads the built shared library like the host does and checks its dynamic
// symbol table: exactly the C interface built so far is exported.
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "absl/flags/reflection.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

// The exports built so far; every later export is added here.
const std::set<std::string>& ExpectedExports() {
  // Built on the first call and shared by both tests that use it. Spelling counts exactly: close
  // variants such as get_ipc_pipe_name and get_ipc_pipename, or the prefixes ff_ and ffi_, are
  // separate symbols, and tidying one here would break the comparison with the library.
  static const std::set<std::string> exports = {
      "DllMain",
      "ffi_RegisterDartInterop",
      "ffi_FreeLoggingMessageHandle",
      "ffi_FreeHandle",
      "Dart_InitializeApiDL",
      "Dart_PostCObject_DL",
      "Dart_CurrentIsolate_DL",
      "Dart_ExitIsolate_DL",
      "Dart_EnterIsolate_DL",
      "ffi_CreateVantarelClient",
      "ffi_FreeVantarelClient",
      "ffi_RegisterPackage",
      "ffi_RegisterAccount",
      "ffi_GetLatestConfiguration",
      "ffi_SyncNowIfStale",
      "ffi_SyncNowIfStaleWithCallback",
      "ffi_GetLastSyncTime",
      "ffi_Log",
      "ffi_GetHandleSize",
      "ffi_GetHandleBytes",
      "ffi_DeleteHandle",
      "ffi_GenerateKeyset",
      "ffi_Encrypt",
      "ffi_Decrypt",
      "ffi_FreeSerializedData",
      "VerifyAndExtractYorinManifestInfo",
      "ffi_GetPackageVerifierData",
      "ffi_SetSecurityFromSddl",
      "ffi_CryptProtectData",
      "ffi_CryptUnprotectData",
      "ffi_SHGetKnownFolderPathForAppDataLocalAndPid",
      "ffi_IsFullScreenExclusiveAppRunning",
      "ffi_launchProcessInSession",
      "ffi_StartProcessWatcher",
      "ffi_GetCurrentProcessStats",
      "ff_GetLastError",
      "ff_GetNamedPipeClientProcessId",
      "ff_GetNamedPipeServerProcessId",
      "ffi_CreateFileW",
      "ffi_createEventW",
      "ffi_CancelIoEx",
      "ffi_WaitForOverlappedCompletion",
      "ff_WaitForSingleObject",
      "ffi_ConnectNamedPipe",
      "ffi_ProcessIdToSessionId",
      "ffi_NamedPipeServerSessionId",
      "ffi_NamedPipeClientSessionId",
      "ff_CreateNamedPipe",
      "ffi_InitializeRecorder",
      "ffi_SetAccessToken",
      "ffi_SetMirrowaxCookie",
      "ffi_SetExperimentToken",
      "ffi_SetExtraExperimentIds",
      "ffi_AddInstantEvent",
      "ffi_ShutdownRecorder",
      "ffi_MergeSessionInvariants",
      "ffi_EnumerateProcesses",
      "ffi_PathForProcessId",
      "ffi_IsProcessRunning",
      "ffi_CurrentWindowsSessionId",
      "ffi_SidFromProcessId",
      "ffi_SidFromWindowsSessionId",
      "ffi_GetActiveWindowsSessionIds",
      "ffi_DeleteActiveWindowsSessionIds",
      "ffi_ProcessIntegrityLevel",
      "ffi_SHGetKnownFolderPathForAppDataLocalAndSessionId",
      "ffi_RunAsService",
      "ffi_CreateServiceW",
      "ffi_StartServiceW",
      "ffi_DeleteService",
      "ffi_ControlService",
      "ffi_QueryServiceStatusEx",
      "register_crash_handler",
      "register_crash_handler_with_version",
      "attach_existing_crash_handler_with_version",
      "ffi_RegisterCrashHandler",
      "register_wer_module",
      "get_ipc_pipe_name",
      "get_ipc_pipename",
      "update_annotation",
      "update_stack_traces",
      "send_simulated_crash_report",
      "ffi_SendSimulatedCrashReport",
      "get_client_id",
      "get_annotations",
      "add_memory_range",
      "remove_memory_range",
      "redirect_stderr",
      "dump_status",
      "ffi_DumpStatus",
      "trigger_ud2_crash",
      "trigger_debugbreak",
      "ffi_ExtractAppendedFiles",
      // vostra::desktop::win32::PEExtractor::ExtractAppendedArchive(
      // std::string_view), exported as a C++ member.
      "_ZN6vostra7desktop5win3211PEExtractor22ExtractAppendedArchiveESt17basic_string_viewIcSt11char_traitsIcEE",
      "set_gpu_description",
      "OutOfProcessExceptionEventCallback",
      "OutOfProcessExceptionEventSignatureCallback",
      "OutOfProcessExceptionEventDebuggerLaunchCallback",
  };
  return exports;
}

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check for
// that.
std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Names of the symbols that the file defines in its dynamic symbol table with
// global or weak binding.
std::set<std::string> DefinedDynamicSymbols(const std::vector<char>& image) {
  std::set<std::string> names;
  // Input that is too short, not ELF or not 64-bit gives an empty set, which then fails the
  // comparison with the expected names.
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  // Structures are copied out of the byte buffer instead of being read through a cast pointer,
  // because file offsets need not suit their alignment.
  std::memcpy(&header, image.data(), sizeof(header));
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    return names;
  }
  auto section = [&](size_t index) {
    Elf64_Shdr s;
    // The step between headers comes from the file, not from sizeof. With the table at 1000 and
    // entries of 64 bytes, section 3 starts at 1000 + 3 * 64 = 1192.
    std::memcpy(&s, image.data() + header.e_shoff + index * header.e_shentsize, sizeof(s));
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr symtab = section(i);
    // Only the dynamic table counts, as it is the one the loader uses. The ordinary symbol table
    // can hold internal names and may be stripped.
    if (symtab.sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section that holds its names.
    Elf64_Shdr strtab = section(symtab.sh_link);
    // An Elf64_Sym has 24 bytes, so a section of 480 bytes holds 20 symbols.
    size_t count = symtab.sh_size / sizeof(Elf64_Sym);
    for (size_t k = 0; k < count; ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, image.data() + symtab.sh_offset + k * sizeof(Elf64_Sym), sizeof(sym));
      unsigned bind = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are imports the library needs from elsewhere. This also drops the
      // reserved first entry, which is undefined by the ELF format.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      // st_name is a byte offset into the string table, and the name runs from there to its
      // terminating zero.
      names.insert(std::string(image.data() + strtab.sh_offset + sym.st_name));
    }
  }
  return names;
}

TEST(ExportsTest, ExportsExactlyTheCInterface) {
  std::vector<char> image = ReadFile(KEST_NATIVE_PATH);
  ASSERT_FALSE(image.empty()) << KEST_NATIVE_PATH;
  // Fails in both directions: for an expected name that is missing and for an extra symbol that
  // leaks out of the library. ContainerEq prints the two differences separately.
  EXPECT_THAT(DefinedDynamicSymbols(image), ::testing::ContainerEq(ExpectedExports()));
}

TEST(ExportsTest, LoadsAndDllMainReturnsTrue) {
  // Kept loaded: its start-up registrations stay in abseil's registries.
  void* library = dlopen(KEST_NATIVE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // RTLD_NOW resolves every function reference during the load, so an unresolved one shows up
  // here, with dlerror's text, and not at some later call.
  ASSERT_NE(library, nullptr) << dlerror();
  using DllMainFunction = int32_t (*)(void*, uint32_t, void*);
  auto dll_main = reinterpret_cast<DllMainFunction>(dlsym(library, "DllMain"));
  ASSERT_NE(dll_main, nullptr);
  // The value of DLL_PROCESS_ATTACH, the reason Windows gives when a library is first loaded into
  // a process.
  constexpr uint32_t kProcessAttach = 1;
  EXPECT_EQ(dll_main(library, kProcessAttach, nullptr), 1);
  // The other test reads the table from the file. This one asks the loader for each name, the
  // mangled C++ member included.
  for (const std::string& name : ExpectedExports()) {
    EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  }
  // Loading ran the start-up registrations of every base library.
  for (const char* flag : {"util_status_save_stack_trace", "logtostderr",
                           "databuffer_copy_threshold_percent",
                           "temp_bad_calls_before_init_vostra_returns_action",
                           "harden_with_context"}) {
    // The lookup runs in the test program, so it succeeds only if the library's flags reached the
    // registry that this program reads.
    EXPECT_NE(absl::FindCommandLineFlag(flag), nullptr) << flag;
  }
}

// With abseil's lock-order graph on, an inverted lock order aborts the
// process; the loaded library runs with it off.
TEST(ExportsTest, LoadingTurnsAbseilLockOrderGraphOff) {
#if defined(__SANITIZE_THREAD__)
  // Skipped because the deliberate inversion below would be reported whatever the library does.
  GTEST_SKIP() << "ThreadSanitizer reports the inversion on its own.";
#endif
  // Runs in a child process, so an abort ends only that child. One thread takes the locks as a, b
  // and later as b, a, which cannot deadlock, so only the lock-order graph could object. Exit code
  // 2 keeps a failed load apart from a successful 0.
  EXPECT_EXIT(
      {
        if (dlopen(KEST_NATIVE_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) _exit(2);
        absl::Mutex a;
        absl::Mutex b;
        a.Lock();
        b.Lock();
        b.Unlock();
        a.Unlock();
        b.Lock();
        a.Lock();
        a.Unlock();
        b.Unlock();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
