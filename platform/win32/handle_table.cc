// The handle table: handle values count up by 4 from 0 and are never
// reused.
#include "platform/win32/handle_table.h"

#include <cstdint>
#include <utility>

#include "platform/win32/handle_map.h"

namespace kest::win32 {
namespace {

HandleMap<KernelObject>& Table() {
  static auto* table = new HandleMap<KernelObject>(/*base=*/0);
  return *table;
}

std::uintptr_t Value(HANDLE handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

namespace handle_table_internal {
std::shared_ptr<KernelObject> LookupObject(HANDLE handle) {
  return Table().Lookup(Value(handle));
}
}  // namespace handle_table_internal

HANDLE Insert(std::shared_ptr<KernelObject> object) {
  return reinterpret_cast<HANDLE>(Table().Insert(std::move(object)));
}

bool Close(HANDLE handle) {
  std::shared_ptr<KernelObject> object = Table().Remove(Value(handle));
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  object->OnHandleClosed();
  return true;
}

}  // namespace kest::win32
