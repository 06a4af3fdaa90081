// The two data-protection exports over one routine, CryptData.
#include "base/log/log.h"
#include "platform/win32/dpapi.h"
#include "windows/last_error_slot.h"
#include "windows/security_ffi.h"

namespace win32_ffi {
namespace {

enum CryptMode { kProtect = 0, kUnprotect = 1 };

// Protects or unprotects the record's bytes; the slot holds the thread's
// error afterwards whatever the outcome.
SerializedData CryptData(SerializedData input, CryptMode mode) {
  DATA_BLOB in{static_cast<DWORD>(input.length), input.data};
  DATA_BLOB out{0, nullptr};
  const BOOL ok =
      mode == kProtect
          ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)
          : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out);
  StoreThreadLastError();
  if (!ok) {
    LOG(ERROR) << "Error crypting data: " << LoadLastError();
    return SerializedData{nullptr, 0};
  }
  return SerializedData{out.pbData, out.cbData};
}

}  // namespace
}  // namespace win32_ffi

SerializedData ffi_CryptProtectData(SerializedData plain) {
  return win32_ffi::CryptData(plain, win32_ffi::kProtect);
}

SerializedData ffi_CryptUnprotectData(SerializedData protected_data) {
  return win32_ffi::CryptData(protected_data, win32_ffi::kUnprotect);
}
