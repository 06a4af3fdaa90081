// DpValueProtector over CryptProtectData and CryptUnprotectData: flags 0, no
// entropy and no prompt, so a blob opens only for the user who sealed it.
#include "config/client/storage/dp_value_protector.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "platform/win32/dpapi.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winbase.h"
#include "platform/win32/winerror.h"

namespace portablevantarel {
namespace windows {
namespace {

// Blob lengths are 32-bit counts: a longer input would be cut short without
// a word, so it is refused instead.
bool FitsInBlob(std::string_view bytes) {
  return bytes.size() <= std::numeric_limits<DWORD>::max();
}

absl::Status TooLarge(std::string_view bytes) {
  return absl::InvalidArgumentError(
      absl::StrCat("DpValueProtector: data too large for a data-protection "
                   "blob: ",
                   bytes.size(), " bytes"));
}

DATA_BLOB InputBlob(std::string_view bytes) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  // The platform only reads the input blob.
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// Copies the output blob into a string and releases it.
std::string TakeOutputBlob(DATA_BLOB* blob) {
  std::string result;
  if (blob->cbData != 0) {
    result.assign(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
  }
  LocalFree(blob->pbData);
  return result;
}

// A full disk (the user's key file could not be written) is told apart
// from damage, as the store does for its own file.
absl::Status Failure(const char* call) {
  const DWORD error = GetLastError();
  const bool full = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
  return absl::Status(full ? absl::StatusCode::kResourceExhausted
                           : absl::StatusCode::kInternal,
                      absl::StrCat("DpValueProtector: ", call, " error: ", error));
}

}  // namespace

absl::StatusOr<std::string> DpValueProtector::Protect(
    std::string_view plaintext) {
  if (!FitsInBlob(plaintext)) return TooLarge(plaintext);
  DATA_BLOB input = InputBlob(plaintext);
  DATA_BLOB output = {0, nullptr};
  if (!CryptProtectData(&input, u"", /*pOptionalEntropy=*/nullptr,
                        /*pvReserved=*/nullptr, /*pPromptStruct=*/nullptr,
                        /*dwFlags=*/0, &output)) {
    return Failure("CryptProtectData");
  }
  return TakeOutputBlob(&output);
}

absl::StatusOr<std::string> DpValueProtector::Unprotect(
    std::string_view protected_data) {
  if (!FitsInBlob(protected_data)) return TooLarge(protected_data);
  DATA_BLOB input = InputBlob(protected_data);
  DATA_BLOB output = {0, nullptr};
  if (!CryptUnprotectData(&input, /*ppszDataDescr=*/nullptr,
                          /*pOptionalEntropy=*/nullptr,
                          /*pvReserved=*/nullptr, /*pPromptStruct=*/nullptr,
                          /*dwFlags=*/0, &output)) {
    return Failure("CryptUnprotectData");
  }
  return TakeOutputBlob(&output);
}

}  // namespace windows
}  // namespace portablevantarel
