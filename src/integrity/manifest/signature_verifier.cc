// Signature checks over the keyset stand-in.
#include "integrity/manifest/signature_verifier.h"

#include <string>

#include "absl/strings/escaping.h"
#include "base/status/status.h"

namespace kest::desktop::libraries::quvo_manifest {

// An InternalError means the text was not base64. Any other failure is the status ReadNoSecret
// gives for the decoded bytes, passed on unchanged.
absl::StatusOr<std::unique_ptr<const kest::aead::KeysetHandle>>
LoadPublicKeysetFromBase64(absl::string_view text) {
  std::string bytes;
  if (!absl::Base64Unescape(text, &bytes)) {
    return absl::InternalError("Failed to base64 unescape public key.");
  }
  return kest::aead::KeysetHandle::ReadNoSecret(bytes);
}

absl::Status VerifySignature(absl::string_view data,
                             absl::string_view signature,
                             const kest::aead::KeysetHandle* keyset) {
  if (keyset == nullptr) {
    return absl::InvalidArgumentError("KeysetHandle cannot be null");
  }
  // The verifier is built from the keyset on each call and dropped on return, so nothing is kept
  // between calls.
  absl::StatusOr<std::unique_ptr<const kest::aead::PublicKeyVerify>> verify =
      keyset->GetPublicKeyVerify();
  if (!verify.ok()) {
    absl::Status status = verify.status();
    util::AddSourceLocation(&status, absl::SourceLocation::current());
    return status;
  }
  // Verify takes the signature first, the reverse of this function's order. Both are string views,
  // so swapped arguments would still compile.
  return (*verify)->Verify(signature, data);
}

}  // namespace kest::desktop::libraries::quvo_manifest
