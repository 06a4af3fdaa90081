// SHGetKnownFolderPath for the local application-data folder.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32/combaseapi.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/local_app_data.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/shlobj.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

namespace {

// Reports a failure both ways at once, as the returned HRESULT and as the thread's last error.
HRESULT Fail(HRESULT result, DWORD error) {
  SetLastError(error);
  return result;
}

}  // namespace

// Picks the user, finds that user's folder as UTF-8, and hands back a wide copy that the caller
// frees with CoTaskMemFree. Once the pointer check has passed, *path stays null on every failure.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD /*flags*/,
                             HANDLE token, PWSTR* path) {
  using namespace kest::win32;
  if (path == nullptr) return Fail(E_INVALIDARG, ERROR_INVALID_PARAMETER);
  *path = nullptr;
  // The result is built from the last error, so nothing may change that between the two calls.
  if (InjectedFailure("SHGetKnownFolderPath")) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  if (!(folder_id == FOLDERID_LocalAppData) || token == INVALID_HANDLE_VALUE) {
    return Fail(E_INVALIDARG, ERROR_INVALID_PARAMETER);
  }
  // Without a token the folder is that of the effective user; a token replaces it with its own
  // user.
  uid_t uid = ::geteuid();
  if (token != nullptr) {
    std::shared_ptr<TokenObject> object = Lookup<TokenObject>(token);
    if (object == nullptr) {
      return Fail(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), ERROR_INVALID_HANDLE);
    }
    uid = object->uid();
  }
  const std::string folder = LocalAppDataFolderOf(uid);
  if (folder.empty()) {
    return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND);
  }
  const std::optional<std::u16string> wide = Utf8ToWide(folder);
  if (!wide) {
    return Fail(HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
                ERROR_NO_UNICODE_TRANSLATION);
  }
  // Counts the terminator, which c_str() supplies to the copy: 10 characters take 22 bytes.
  const size_t bytes = (wide->size() + 1) * sizeof(WCHAR);
  auto* out = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
  if (out == nullptr) {
    return Fail(static_cast<HRESULT>(0x8007000EL), ERROR_OUTOFMEMORY);
  }
  std::memcpy(out, wide->c_str(), bytes);
  *path = out;
  return S_OK;
}
