// The crash-reporting exports that the host calls.
#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/status/status.h"
#include "crash/guarded_export.h"
#include "crash/handler_slot.h"
#include "crash/text_conversion.h"
#include "platform/crashdump/logging.h"
#include "platform/win32/combaseapi.h"
#include "platform/win32/types.h"
#include "platform/win32/wide_stdio.h"

namespace crash_reporter {
namespace {

// Gives the host plain entry points to one shared crash handler, which is looked up or created
// only while g_crash_handler_mutex is held. Apart from the two crash triggers at the end, every
// export runs its body through InvokeGuardedExport, directly or by forwarding to another export. A
// registering or attaching export has to come first; until then, the exports that need a handler
// log an error and come back with false, zero, empty text or no effect. Text from the host is
// copied into strings, with null read as empty, before it reaches the handler.
constexpr size_t kPipeNameBufferSize = 261;

// Constructing a std::string from a null pointer is undefined, so host text passes through here
// first. Null and "" therefore look the same to the code that follows.
std::string OrEmpty(const char* text) { return text != nullptr ? text : ""; }

std::u16string OrEmpty(const WCHAR* text) {
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// Form A and form B of the missing-handler error.
void LogNotInitialized(const char* export_name) {
  CRASHDUMP_LOG(Error) << export_name << ": Crash handler is not initialized.";
}
void LogNotInitializedB(const char* export_name) {
  CRASHDUMP_LOG(Error) << export_name << ": Crash handler not initialized.";
}

void GetPipeName(char* buffer, uint32_t size) {
  // Without room for even the terminator nothing can be written, so this returns before the lock
  // and before any log line.
  if (buffer == nullptr || size == 0) return;
  absl::MutexLock lock(&g_crash_handler_mutex);
  // Terminating the buffer up front keeps it a valid empty string when the name does not convert,
  // and the log line below reads it in either case.
  buffer[0] = '\0';
  CrashHandler* handler = CurrentCrashHandler();
  std::u16string name;
  if (handler != nullptr) {
    name = handler->GetIpcPipeName();
  } else {
    LogNotInitialized("get_ipc_pipe_name");
  }
  if (std::optional<std::string> text = WideToUtf8(name)) {
    CopyString(buffer, size, *text);
  }
  CRASHDUMP_LOG(Info) << "get_ipc_pipename pipe name is:" << buffer;
}

// Frees what get_annotations allocated so far when an allocation fails.
void FreeArrays(char** keys, char** values, size_t filled) {
  // Only the first `filled` entries are read, because CoTaskMemAlloc leaves the rest
  // uninitialized. Null entries and null arrays are fine here, since CoTaskMemFree ignores a null
  // pointer.
  for (size_t i = 0; i < filled; ++i) {
    CoTaskMemFree(keys[i]);
    CoTaskMemFree(values[i]);
  }
  CoTaskMemFree(keys);
  CoTaskMemFree(values);
}

// Whether the relative name `file` stays below the folder it is joined to:
// no absolute or drive path, no ".." component.
bool StaysInsideFolder(std::u16string_view file) {
  // A leading separator would make the name absolute. A colon is refused anywhere, which covers
  // drive forms such as "C:x" and also stream names such as "a:b".
  if (file.empty() || file[0] == u'/' || file[0] == u'\\' ||
      file.find(u':') != std::u16string_view::npos) {
    return false;
  }
  // Walks the components between separators of either kind. For "a\..\b" the pieces are "a" and
  // then "..", which fails; "a..b" passes because only a whole component is compared. With "a/b"
  // the last piece ends at size 3, so start becomes 4 and the loop stops.
  size_t start = 0;
  while (start <= file.size()) {
    size_t end = file.find_first_of(u"/\\", start);
    if (end == std::u16string_view::npos) end = file.size();
    if (file.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

// Returns a copy in COM task memory, which whoever receives it must release with CoTaskMemFree, or
// null when the allocation fails. The extra byte holds the terminator, so "abc" takes 4 bytes.
char* CopyToTaskMemory(const std::string& text) {
  char* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  if (copy != nullptr) CopyString(copy, text.size() + 1, text);
  return copy;
}

}  // namespace
}  // namespace crash_reporter

using namespace crash_reporter;  // NOLINT: export bodies only

KEST_EXPORT bool register_crash_handler(
    const WCHAR* product, const WCHAR* version, const WCHAR* product_id,
    const WCHAR* handler_path, const WCHAR** keys, const WCHAR** values,
    uint32_t count, const WCHAR** attachments, uint32_t attachment_count) {
  // All host text is copied and converted before the mutex is taken, so the lock covers only
  // creating and starting the handler.
  return InvokeGuardedExport("register_crash_handler", [&] {
    std::u16string product_text = OrEmpty(product);
    std::u16string version_text = OrEmpty(version);
    std::u16string product_id_text = OrEmpty(product_id);
    std::u16string handler_text = OrEmpty(handler_path);
    StartupAnnotations annotations;
    // A pair whose key or value does not convert is dropped with a warning and the others are
    // kept, so registration still goes ahead. A null entry counts as empty text, and a repeated
    // key keeps its last value. With a count of 0 the arrays are not touched and may be null.
    for (uint32_t i = 0; i < count; ++i) {
      std::optional<std::string> key = WideToUtf8(OrEmpty(keys[i]));
      if (!key) {
        CRASHDUMP_LOG(Warning) << "Invalid key string.";
        continue;
      }
      std::optional<std::string> value = WideToUtf8(OrEmpty(values[i]));
      if (!value) {
        CRASHDUMP_LOG(Warning) << "Invalid value string.";
        continue;
      }
      annotations[*key] = *value;
    }
    std::vector<std::u16string> attachment_list;
    for (uint32_t i = 0; i < attachment_count; ++i) {
      attachment_list.push_back(OrEmpty(attachments[i]));
    }
    CRASHDUMP_LOG(Info) << "register_crash_handler Starting handler for "
                        << "product=" << WideToUtf8ForLog(product_text)
                        << " version=" << WideToUtf8ForLog(version_text)
                        << " product_id=" << WideToUtf8ForLog(product_id_text)
                        << " handler_path=" << WideToUtf8ForLog(handler_text);
    // Held until the handler has started, because `handler` is a reference to the shared object
    // and other exports must not use it halfway through the start.
    absl::MutexLock lock(&g_crash_handler_mutex);
    CrashHandler& handler =
        InitCrashHandler(product_text, version_text, product_id_text,
                         std::move(annotations), std::move(attachment_list));
    return handler.StartHandlerWithHandlerPath(base::FilePath(handler_text));
  });
}

KEST_EXPORT bool ffi_RegisterCrashHandler(const WCHAR* product,
                                          const WCHAR* version,
                                          const WCHAR* product_id,
                                          const WCHAR* handler_path,
                                          const WCHAR** keys,
                                          const WCHAR** values, uint32_t count) {
  // The null attachment array is never read, because the loop over it runs zero times for a count
  // of 0.
  return register_crash_handler(product, version, product_id, handler_path,
                                keys, values, count, nullptr, 0);
}

KEST_EXPORT bool register_crash_handler_with_version(const char* product,
                                                    const char* version) {
  return InvokeGuardedExport("register_crash_handler_with_version", [&] {
    std::string product_text = OrEmpty(product);
    std::string version_text = OrEmpty(version);
    CRASHDUMP_LOG(Info) << "register_crash_handler_version Starting handler for "
                        << "product=" << product_text << " version=" << version_text
                        << " product_id=" << "Duskharbor";
    absl::MutexLock lock(&g_crash_handler_mutex);
    // Text that is not valid UTF-8 becomes an empty product or version instead of failing the
    // call, while the log line above still shows the text as received. The product id is fixed,
    // and there are no annotations or attachments.
    CrashHandler& handler = InitCrashHandler(
        Utf8ToWide(product_text).value_or(u""), Utf8ToWide(version_text).value_or(u""),
        u"Duskharbor", {}, {});
    return handler.StartHandler();
  });
}

// Sets up the same kind of handler object as register_crash_handler_with_version, but connects it
// to a handler already serving `pipe_name` instead of starting one. A pipe name that does not
// convert is passed on as empty text.
KEST_EXPORT bool attach_existing_crash_handler_with_version(const char* pipe_name,
                                                           const char* product,
                                                           const char* version) {
  return InvokeGuardedExport("attach_existing_crash_handler_with_version", [&] {
    std::string pipe_text = OrEmpty(pipe_name);
    std::string product_text = OrEmpty(product);
    std::string version_text = OrEmpty(version);
    CRASHDUMP_LOG(Info) << "attach_existing_crash_handler_version Attaching handler for "
                        << "product=" << product_text << " version=" << version_text
                        << " product_id=" << "Duskharbor";
    absl::MutexLock lock(&g_crash_handler_mutex);
    CrashHandler& handler = InitCrashHandler(
        Utf8ToWide(product_text).value_or(u""), Utf8ToWide(version_text).value_or(u""),
        u"Duskharbor", {}, {});
    return handler.AttachExistingHandler(Utf8ToWide(pipe_text).value_or(u""));
  });
}

KEST_EXPORT bool register_wer_module(const char* dll_path) {
  return InvokeGuardedExport("register_wer_module", [&] {
    absl::MutexLock lock(&g_crash_handler_mutex);
    CrashHandler* handler = CurrentCrashHandler();
    // The handler is checked before the path, so a call made too early reports the missing handler
    // even when the path is bad too.
    if (handler == nullptr) {
      LogNotInitializedB("register_wer_module");
      return false;
    }
    std::optional<std::u16string> path = Utf8ToWide(OrEmpty(dll_path));
    if (!path) {
      CRASHDUMP_LOG(Error) << "register_wer_module: Invalid dll path";
      return false;
    }
    CRASHDUMP_LOG(Info) << "register_wer_module: calling WER registration with path: "
                        << OrEmpty(dll_path) << ".";
    return handler->RegisterWerModule(*path);
  });
}

KEST_EXPORT void get_ipc_pipe_name(char* buffer, uint32_t size) {
  InvokeGuardedExport("get_ipc_pipe_name", [&] { GetPipeName(buffer, size); });
}

KEST_EXPORT void get_ipc_pipename(char* buffer) {
  // This variant receives no size, so the caller's buffer must have room for 261 bytes, terminator
  // included. It also runs under the name of the sized export, so the name passed to the guard
  // does not tell the two apart.
  InvokeGuardedExport("get_ipc_pipe_name",
                      [&] { GetPipeName(buffer, kPipeNameBufferSize); });
}

KEST_EXPORT void update_annotation(const char* key, const char* value) {
  InvokeGuardedExport("update_annotation", [&] {
    absl::MutexLock lock(&g_crash_handler_mutex);
    CrashHandler* handler = CurrentCrashHandler();
    // LogNotInitialized returns void, so returning its result logs and leaves in one statement
    // while the lambda's return type stays void.
    if (handler == nullptr) return LogNotInitialized("update_annotation");
    std::string key_text = OrEmpty(key);
    std::string value_text = OrEmpty(value);
    handler->UpdateAnnotation(key_text, value_text);
    CRASHDUMP_LOG(Info) << "update_annotation: " << key_text << " = "
                        << value_text;
  });
}

// Replaces nothing when no handler exists: the text is dropped, not kept for a later registration.
// A null `text` is passed on as an empty trace.
KEST_EXPORT void update_stack_traces(const char* text) {
  InvokeGuardedExport("update_stack_traces", [&] {
    absl::MutexLock lock(&g_crash_handler_mutex);
    CrashHandler* handler = CurrentCrashHandler();
    if (handler == nullptr) return LogNotInitializedB("update_stack_traces");
    std::string traces = OrEmpty(text);
    handler->UpdateStackTraces(traces);
    CRASHDUMP_LOG(Info) << "update_stack_traces: updated annotation:" << traces
                        << ". --Length = " << traces.size();
  });
}

KEST_EXPORT void send_simulated_crash_report() {
  InvokeGuardedExport("send_simulated_crash_report", [&] {
    absl::MutexLock lock(&g_crash_handler_mutex);
    // The handler serves only as a precondition here, since SendSimulatedCrash takes no handler
    // argument. The mutex stays held while the dump is triggered.
    if (CurrentCrashHandler() == nullptr) {
      return LogNotInitializedB("send_simulated_crash_report");
    }
    CRASHDUMP_LOG(Info) << "send_simulated_crash_report: triggering crash dump";
    SendSimulatedCrash();
  });
}

KEST_EXPORT void ffi_SendSimulatedCrashReport() { send_simulated_crash_report(); }

KEST_EXPORT void get_client_id(char* buffer, uint32_t size) {
  InvokeGuardedExport("get_client_id", [&] {
    if (buffer == nullptr || size == 0) return;
    absl::MutexLock lock(&g_crash_handler_mutex);
    buffer[0] = '\0';
    CrashHandler* handler = CurrentCrashHandler();
    std::string id;
    if (handler != nullptr) {
      id = handler->GetClientId();
    } else {
      LogNotInitialized("get_client_id");
    }
    // Runs without a handler too, with an empty id, so the host finds empty text and not stale
    // bytes. The log line prints the buffer, which is what the host actually receives.
    CopyString(buffer, size, id);
    CRASHDUMP_LOG(Info) << "get_client_id guid is: " << buffer;
  });
}

KEST_EXPORT uint32_t get_annotations(char*** keys, char*** values) {
  // The return type is spelled out because the body returns both the int 0 and a uint32_t, which
  // the compiler could not deduce to one type.
  return InvokeGuardedExport("get_annotations", [&]() -> uint32_t {
    // Both outputs are cleared before anything can fail, so on every early return the host sees
    // null in whichever outputs it supplied.
    if (keys != nullptr) *keys = nullptr;
    if (values != nullptr) *values = nullptr;
    if (keys == nullptr || values == nullptr) return 0;
    absl::MutexLock lock(&g_crash_handler_mutex);
    CrashHandler* handler = CurrentCrashHandler();
    StartupAnnotations annotations;
    if (handler != nullptr) {
      annotations = handler->GetAnnotations();
    } else {
      LogNotInitialized("get_annotations");
    }
    size_t count = annotations.size();
    // An empty map still hands out two (empty) blocks.
    char** key_array = static_cast<char**>(CoTaskMemAlloc(sizeof(char*) * (count + (count == 0))));
    // The added comparison is 1 only for an empty map, so 0 entries allocate room for one pointer
    // and 3 entries room for three. The host therefore gets non-null arrays with a count of 0, and
    // still has to free both.
    char** value_array = static_cast<char**>(CoTaskMemAlloc(sizeof(char*) * (count + (count == 0))));
    if (key_array == nullptr || value_array == nullptr) {
      // One of the two blocks may have succeeded, so both are released; 0 entries are passed
      // because none has been filled yet.
      FreeArrays(key_array, value_array, 0);
      return 0;
    }
    size_t i = 0;
    for (const auto& [key, value] : annotations) {
      key_array[i] = CopyToTaskMemory(key);
      value_array[i] = CopyToTaskMemory(value);
      if (key_array[i] == nullptr || value_array[i] == nullptr) {
        // The current pair counts as filled, since one of its two copies may have succeeded. A
        // failure at i = 2 frees pairs 0 to 2, and the failed copy is a null that is skipped.
        FreeArrays(key_array, value_array, i + 1);
        return 0;
      }
      ++i;
    }
    *keys = key_array;
    *values = value_array;
    // On success the host owns both arrays and each string in them, and must free them all with
    // CoTaskMemFree.
    return static_cast<uint32_t>(count);
  });
}

KEST_EXPORT bool add_memory_range(const char* base, size_t size) {
  return InvokeGuardedExport("add_memory_range", [&] {
    absl::MutexLock lock(&g_crash_handler_mutex);
    CrashHandler* handler = CurrentCrashHandler();
    if (handler == nullptr) {
      LogNotInitialized("add_memory_range");
      return false;
    }
    return handler->AddMemoryRange(base, size);
  });
}

KEST_EXPORT bool remove_memory_range(const char* base, size_t size) {
  return InvokeGuardedExport("remove_memory_range", [&] {
    absl::MutexLock lock(&g_crash_handler_mutex);
    CrashHandler* handler = CurrentCrashHandler();
    if (handler == nullptr) {
      LogNotInitialized("remove_memory_range");
      return false;
    }
    return handler->RemoveMemoryRange(base, size);
  });
}

KEST_EXPORT bool dump_status(int32_t* pending, int32_t* uploaded,
                             int32_t* skipped) {
  return InvokeGuardedExport("dump_status", [&] {
    absl::MutexLock lock(&g_crash_handler_mutex);
    CrashHandler* handler = CurrentCrashHandler();
    if (handler == nullptr) {
      LogNotInitialized("dump_status");
      return false;
    }
    absl::StatusOr<DatabaseStats> stats = handler->DumpStatus();
    if (!stats.ok()) {
      CRASHDUMP_LOG(Error) << "dump_status: failed "
                           << util::StatusToString(stats.status());
      return false;
    }
    // Each count is optional, and the outputs are written only after the query succeeded. On
    // failure they keep whatever the caller had in them.
    if (pending != nullptr) *pending = stats->pending;
    if (uploaded != nullptr) *uploaded = stats->uploaded;
    if (skipped != nullptr) *skipped = stats->skipped;
    return true;
  });
}

// Passes no outputs, so the host learns only whether the counts could be read.
KEST_EXPORT bool ffi_DumpStatus() { return dump_status(nullptr, nullptr, nullptr); }

KEST_EXPORT bool redirect_stderr(const char* product, const char* file_name) {
  return InvokeGuardedExport("redirect_stderr", [&] {
    if (file_name == nullptr) return false;
    std::optional<std::u16string> file = Utf8ToWide(file_name);
    if (!file) return false;
    // The check runs on the converted name, the same text that is joined to the folder below.
    if (!StaysInsideFolder(*file)) {
      CRASHDUMP_LOG(Error) << "redirect_stderr: invalid file name " << file_name;
      return false;
    }
    // "Unknown" stands in only for a product that is not valid UTF-8; a null product is passed on
    // as empty text.
    std::u16string product_text =
        Utf8ToWide(OrEmpty(product)).value_or(u"Unknown");
    std::u16string folder = LocalAppDataPath(product_text);
    if (folder.empty()) return false;
    std::u16string path = folder + u"\\" + *file;
    // Append mode keeps what earlier runs wrote to the file. No handler is involved, so this
    // export works before registration and takes no mutex.
    if (_wfreopen(path.c_str(), u"a", stderr) != nullptr) return true;
    CRASHDUMP_LOG(Error) << "redirect_stderr: can't redirect to "
                         << WideToUtf8ForLog(path);
    return false;
  });
}

KEST_EXPORT void trigger_ud2_crash() {
  // Logged first because the trap does not return. The body is not wrapped in InvokeGuardedExport,
  // unlike the other exports that do their own work.
  CRASHDUMP_LOG(Info) << "trigger_ud2_crash: calling UD2";
  __builtin_trap();
}

KEST_EXPORT void trigger_debugbreak() {
  CRASHDUMP_LOG(Info) << "trigger_debugbreak: calling __debugbreak";
  // Raises a breakpoint exception. Under a debugger execution can continue after it, so unlike
  // trigger_ud2_crash this function may return.
  __asm__ volatile("int3");
}
