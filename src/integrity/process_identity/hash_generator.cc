// GenerateFileHash: one reused block buffer, so memory stays constant.
#include "integrity/process_identity/hash_generator.h"

#include <cstdint>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "integrity/process_identity/string_conversion.h"
#include "integrity/security/sha256.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"

namespace kest::desktop::libraries::process_identity {
namespace {
// Feeds a file block by block into SHA-256 and stores the path and the encoded digest together at
// the end, so a failed seek or read leaves the caller's record unchanged.
constexpr DWORD kBlockSize = 81920;
}  // namespace

absl::Status GenerateFileHash(HANDLE file_handle,
                              const std::u16string& file_path,
                              IntegrityData* hash_data) {
  if (hash_data == nullptr) {
    return absl::InvalidArgumentError("hash_data cannot be null");
  }
  if (file_handle == nullptr || file_handle == INVALID_HANDLE_VALUE) {
    return absl::InvalidArgumentError("invalid file_handle");
  }
  // The caller may have moved the file pointer. A successful seek to 0 returns 0, so the failure
  // value is unambiguous here.
  if (SetFilePointer(file_handle, 0, nullptr, FILE_BEGIN) ==
      INVALID_SET_FILE_POINTER) {
    return absl::InternalError(
        absl::StrFormat("Failed to seek to beginning of file. GetLastError(): %d",
                        static_cast<int>(GetLastError())));
  }
  std::vector<uint8_t> buffer(kBlockSize);
  security::SHA256 hasher;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file_handle, buffer.data(), kBlockSize, &read, nullptr)) {
      return absl::InternalError(absl::StrCat(
          "Failed to read file, GetLastError(): ", GetLastError()));
    }
    if (read == 0) break;
    // Passes on just the bytes this read delivered, as the rest of the buffer may hold an earlier
    // block. A file of 100,000 bytes gives 81,920, then 18,080, then the 0 that ends the loop.
    hasher.Update(absl::MakeConstSpan(buffer.data(), read));
  }
  hash_data->set_file_path(Utf16ToUtf8(file_path));
  const absl::Span<const uint8_t> digest = hasher.Digest();
  hash_data->set_sha256_hash(absl::Base64Escape(absl::string_view(
      reinterpret_cast<const char*>(digest.data()), digest.size())));
  return absl::OkStatus();
}

}  // namespace kest::desktop::libraries::process_identity
