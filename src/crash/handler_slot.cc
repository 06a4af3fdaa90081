// The slot, the registration sequence and the per-user folders.
#include "crash/handler_slot.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "absl/base/const_init.h"
#include "crash/text_conversion.h"
#include "platform/crashdump/logging.h"
#include "platform/win32/combaseapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/shlobj.h"
#include "platform/win32/winerror.h"

namespace crash_reporter {

// Keeps the process's one crash handler behind a mutex and prepares the per-user folder for its
// database. InitCrashHandler replaces whatever the slot holds: it builds the folder through
// LocalAppDataPath and CreateDirectoryW, then leaves the new object owned by the raw pointer
// g_handler. It and CurrentCrashHandler need the caller to hold the mutex, while
// DestroyGlobalCrashHandler, registered to run at exit, takes the mutex itself.
ABSL_CONST_INIT absl::Mutex g_crash_handler_mutex(absl::kConstInit);

namespace {

CrashHandler* g_handler ABSL_GUARDED_BY(g_crash_handler_mutex) = nullptr;

constexpr DWORD kPathBufferSize = 261;

// Evaluated during static initialization, so the exit hook is registered without a call from
// elsewhere.
const bool kExitHookRegistered = [] {
  std::atexit(DestroyGlobalCrashHandler);
  return true;
}();

std::u16string TempBase() {
  WCHAR buffer[kPathBufferSize];
  DWORD length = GetTempPathW(kPathBufferSize, buffer);
  // On success the length leaves out the terminator. A buffer that is too small yields the needed
  // size instead, so 261 or more means there is no usable path in it.
  if (length == 0 || length >= kPathBufferSize) return u"";
  return std::u16string(buffer, length);
}

}  // namespace

CrashHandler* CurrentCrashHandler() { return g_handler; }

bool CreateDirectoryW(std::u16string_view path) {
  std::u16string text(path);
  int result = SHCreateDirectoryExW(nullptr, text.c_str(), nullptr);
  // The error code is the return value itself, and a folder left by an earlier run counts as
  // success.
  if (result == ERROR_SUCCESS || result == ERROR_FILE_EXISTS ||
      result == ERROR_ALREADY_EXISTS) {
    return true;
  }
  CRASHDUMP_LOG(Error) << "Error creating directory " << WideToUtf8ForLog(path)
                       << ": " << result;
  return false;
}

std::u16string LocalAppDataPath(std::u16string_view product) {
  PWSTR known = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known);
  std::u16string base;
  if (FAILED(hr)) {
    CRASHDUMP_LOG(Error) << "LocalAppDataPath: can't get %LocalAppData% " << hr
                         << ", falling back to temp dir";
    base = TempBase();
  } else {
    base = known;
  }
  // `base` holds its own copy by now. The shell's buffer has to be freed on success and failure
  // alike, and freeing null does nothing.
  CoTaskMemFree(known);
  // Without a base the folder would be "\Vostra\..." at the root.
  if (base.empty()) return u"";
  std::u16string path = base + u"\\Vostra\\" + std::u16string(product);
  return CreateDirectoryW(path) ? path : u"";
}

CrashHandler& InitCrashHandler(std::u16string_view product,
                               std::u16string_view version,
                               std::u16string_view product_id,
                               StartupAnnotations annotations,
                               std::vector<std::u16string> attachments) {
  if (g_handler != nullptr) {
    CRASHDUMP_LOG(Warning)
        << "InitCrashHandler: Crash handler already initialized, will "
           "reinitialize.";
    // The slot is cleared and the old handler is gone before the new one is built.
    delete std::exchange(g_handler, nullptr);
  }
  crashpad::logging::LogToStandardError();
  std::u16string folder = LocalAppDataPath(product.empty() ? u"Unknown" : product);
  if (!folder.empty()) {
    folder += u"\\CrashReporting";
    // If either folder step fails, the new handler gets an empty path, not one that does not
    // exist.
    if (!CreateDirectoryW(folder)) folder.clear();
  }
  g_handler = MakeCrashHandlerImpl(folder, WideToUtf8(version).value_or(""),
                                   WideToUtf8(product_id).value_or(""),
                                   std::move(annotations),
                                   std::move(attachments))
                  .release();
  CRASHDUMP_LOG(Info) << "InitCrashHandler Created instance";
  return *g_handler;
}

void DestroyGlobalCrashHandler() {
  // The mutex is not reentrant, so a caller that already holds it would deadlock here.
  absl::MutexLock lock(&g_crash_handler_mutex);
  delete std::exchange(g_handler, nullptr);
}

void CopyString(char* buffer, size_t size, const std::string& text) {
  if (buffer == nullptr || size == 0) return;
  if (size < text.size() + 1) {
    CRASHDUMP_LOG(Error) << "Truncating string: bufsize expected="
                         << text.size() + 1 << " got=" << size;
  }
  // With size 4 and "hello", the log reports expected=6 got=4, "hel" is copied and the NUL lands
  // at index 3.
  size_t length = strnlen(text.c_str(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace crash_reporter
