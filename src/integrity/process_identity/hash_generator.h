// The SHA-256 of a whole file read through an open handle.
#ifndef KEST_INTEGRITY_PROCESS_IDENTITY_HASH_GENERATOR_H_
#define KEST_INTEGRITY_PROCESS_IDENTITY_HASH_GENERATOR_H_

#include <string>

#include "absl/status/status.h"
#include "integrity/proto/package_data.pb.h"
#include "platform/win32/types.h"

namespace kest::desktop::libraries::process_identity {

// Reads `file_handle` from offset 0 to its end in 81,920-byte blocks (the
// file pointer is moved) and sets `file_path` to the UTF-8 `file_path` and
// `sha256_hash` to the padded standard base64 of the digest.
// InvalidArgument for a null `hash_data` or handle; Internal when the seek
// or a read fails.
absl::Status GenerateFileHash(HANDLE file_handle,
                              const std::u16string& file_path,
                              IntegrityData* hash_data);

}  // namespace kest::desktop::libraries::process_identity

#endif  // KEST_INTEGRITY_PROCESS_IDENTITY_HASH_GENERATOR_H_
