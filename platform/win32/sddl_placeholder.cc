// TEMPORARY: stands in for the SDDL parser until it lands beside it, and
// goes then. Text made of "O:", "G:" and "D:" sections gives an empty
// self-relative descriptor (no owner, group or DACL); anything else fails
// with ERROR_INVALID_PARAMETER.
#include <cstring>
#include <string_view>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/sddl.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
    ULONG* size) {
  if (text == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string_view view(text);
  if (!view.empty() &&
      (view.size() < 2 || view[1] != u':' ||
       std::u16string_view(u"OGD").find(view[0]) == std::u16string_view::npos)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr unsigned char kEmptySelfRelative[20] = {1, 0, 0x00, 0x80};
  void* memory = LocalAlloc(LMEM_FIXED, sizeof(kEmptySelfRelative));
  std::memcpy(memory, kEmptySelfRelative, sizeof(kEmptySelfRelative));
  *descriptor = memory;
  if (size != nullptr) *size = sizeof(kEmptySelfRelative);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
