// The HINTERNET table: handle values count up by 4 from their own base, so
// they are never reused and never look like a Win32 handle of this process.
#include "platform/wininet/internet_handle.h"

#include <cstdint>
#include <utility>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handle_map.h"
#include "platform/win32/winerror.h"

namespace kest::wininet {
namespace {

kest::win32::HandleMap<InternetObject>& Table() {
  static auto* table =
      new kest::win32::HandleMap<InternetObject>(/*base=*/0x00CC0000);
  return *table;
}

std::uintptr_t Value(HINTERNET handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

HINTERNET InsertHandle(std::shared_ptr<InternetObject> object) {
  return reinterpret_cast<HINTERNET>(Table().Insert(std::move(object)));
}

std::shared_ptr<InternetObject> LookupHandle(HINTERNET handle) {
  std::shared_ptr<InternetObject> object = Table().Lookup(Value(handle));
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

std::shared_ptr<InternetObject> RemoveHandle(HINTERNET handle) {
  std::shared_ptr<InternetObject> object = Table().Remove(Value(handle));
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace kest::wininet
