// ffi_SetSecurityFromSddl: convert, check for a DACL, then reset the tree
// outside the isolate.
#include "base/log/log.h"
#include "platform/win32/aclapi.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/sddl.h"
#include "platform/win32/winbase.h"
#include "windows/isolate_exit.h"
#include "windows/last_error_slot.h"
#include "windows/security_ffi.h"

namespace win32_ffi {
namespace {

// Stores the thread's error, logs `what` with it and returns it.
DWORD FailWithThreadError(const char* what) {
  StoreThreadLastError();
  const DWORD error = LoadLastError();
  LOG(ERROR) << what << " failed: " << error;
  return error;
}

DWORD ResetTree(const WCHAR* path, PACL dacl) {
  ScopedIsolateExit outside;
  // The protected flag stops entries from the parent folder flowing into `path`. FALSE drops
  // explicit entries below it, so the children keep only what they inherit. ProgressInvokeNever
  // goes with the null progress function.
  return TreeResetNamedSecurityInfoW(
      const_cast<LPWSTR>(path), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr, FALSE, nullptr, ProgressInvokeNever,
      nullptr);
}

}  // namespace
}  // namespace win32_ffi

DWORD ffi_SetSecurityFromSddl(const WCHAR* path, const WCHAR* sddl) {
  using namespace win32_ffi;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return FailWithThreadError(
        "ConvertStringSecurityDescriptorToSecurityDescriptorW");
  }
  BOOL present = FALSE;
  // Will point into `descriptor`, not to memory of its own.
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  DWORD result = 0;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    result = FailWithThreadError("GetSecurityDescriptorDacl");
  } else if (!present) {
    // Text such as "O:BA" converts without error but names only an owner. Its null DACL would mean
    // full access for everyone, so the call ends before the tree is touched.
    result = ERROR_INVALID_SECURITY_DESCR;
    StoreLastError(result);
    LOG(ERROR) << "SDDL does not contain a DACL";
  } else {
    result = ResetTree(path, dacl);
    // The reset returns its error as its result, so that value is stored directly; 0 clears the
    // slot after a success.
    StoreLastError(result);
    if (result != 0) LOG(ERROR) << "TreeResetNamedSecurityInfoW failed: " << result;
  }
  // Comes after the reset because `dacl` lies inside this memory.
  LocalFree(descriptor);
  return result;
}
