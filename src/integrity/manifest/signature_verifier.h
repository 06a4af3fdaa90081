// Signature checks of the signed package manifest: loading a public keyset
// from its base64 text and verifying a signature with it.
#ifndef KEST_INTEGRITY_MANIFEST_SIGNATURE_VERIFIER_H_
#define KEST_INTEGRITY_MANIFEST_SIGNATURE_VERIFIER_H_

#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/aead/keyset_handle.h"

namespace kest::desktop::libraries::quvo_manifest {

// The keyset whose binary form `text` holds in standard base64; a keyset
// with secret key material is refused.
absl::StatusOr<std::unique_ptr<const kest::aead::KeysetHandle>>
LoadPublicKeysetFromBase64(absl::string_view text);

// OK when `signature` is a valid signature of `data` under `keyset`.
absl::Status VerifySignature(absl::string_view data,
                             absl::string_view signature,
                             const kest::aead::KeysetHandle* keyset);

}  // namespace kest::desktop::libraries::quvo_manifest

#endif  // KEST_INTEGRITY_MANIFEST_SIGNATURE_VERIFIER_H_
