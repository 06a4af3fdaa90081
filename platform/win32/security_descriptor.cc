// GetSecurityDescriptorDacl over the self-relative layout.
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/failure_point.h"
#include "platform/win32/securitybaseapi.h"
#include "platform/win32/winerror.h"

// Validates the header, then reports the DACL as a pointer into the caller's own descriptor.
// Nothing is copied, so the list is usable only as long as that memory is.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present,
                               PACL* dacl, LPBOOL defaulted) {
  if (kest::win32::InjectedFailure("GetSecurityDescriptorDacl")) return FALSE;
  if (descriptor == nullptr || present == nullptr || dacl == nullptr ||
      defaulted == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* header =
      static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  if (header->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  if ((header->Control & SE_SELF_RELATIVE) == 0) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  *present = (header->Control & SE_DACL_PRESENT) != 0 ? TRUE : FALSE;
  // Without a DACL, `*dacl` and `*defaulted` stay as the caller left them, so `*present` has to be
  // looked at first. Present with offset 0 is the null DACL.
  if (*present) {
    *dacl = header->Dacl == 0
                ? nullptr
                : reinterpret_cast<PACL>(static_cast<BYTE*>(descriptor) +
                                         header->Dacl);
    *defaulted = (header->Control & SE_DACL_DEFAULTED) != 0 ? TRUE : FALSE;
  }
  return TRUE;
}
