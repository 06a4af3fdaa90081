// Module handles and file names over the dynamic loader.
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/utf_conversion.h"
#include "platform/win32/winerror.h"

#ifndef ERROR_MOD_NOT_FOUND
// Uses a module's load address as its handle. GetModuleHandleExW turns an address inside a module
// into that base through dladdr, and GetModuleFileNameW turns the base back into a path by walking
// the loaded objects, with /proc/self/exe giving the path of the program itself, then converts it
// to UTF-16.
#define ERROR_MOD_NOT_FOUND 126L
#endif

namespace {

struct ModuleSearch {
  uintptr_t base;
  std::string name;
  bool found;
};

int FindModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  // Skips nameless entries, so the main program is left for ProgramPath. Returning 0 continues the
  // walk and 1 stops it.
  if (info->dlpi_addr != search->base || info->dlpi_name == nullptr ||
      info->dlpi_name[0] == '\0') {
    return 0;
  }
  search->name = info->dlpi_name;
  search->found = true;
  return 1;
}

std::optional<std::string> ProgramPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::nullopt;
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  // Lookup by module name is not supported; with this flag, name is a pointer into the module and
  // not text.
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(name), &info) == 0 ||
      info.dli_fbase == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  *module = info.dli_fbase;
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::optional<std::string> path;
  ModuleSearch search{reinterpret_cast<uintptr_t>(module), "", false};
  if (module != nullptr) dl_iterate_phdr(FindModule, &search);
  // The program's own entry has no name; its handle is its load address.
  path = search.found ? std::optional<std::string>(search.name) : ProgramPath();
  // A handle the walk did not name must still be the base of a loaded object; otherwise a stray
  // pointer would yield the program's path.
  if (module != nullptr && !search.found) {
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fbase != module) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
  }
  std::optional<std::u16string> wide;
  if (path) wide = kest::win32::Utf8ToWide(*path);
  if (!wide || buffer == nullptr || size == 0) {
    SetLastError(!wide ? ERROR_MOD_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // One unit is kept for the terminator: a 10-unit path with size 8 copies 7 units.
  size_t length = wide->size() < size ? wide->size() : size - 1;
  std::memcpy(buffer, wide->data(), length * sizeof(WCHAR));
  buffer[length] = u'\0';
  if (length < wide->size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<DWORD>(length);
}
