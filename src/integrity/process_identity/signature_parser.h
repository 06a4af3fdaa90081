// The Authenticode signers of an executable, as the trust provider verified
// them: one PublicKeyData per signer that verifies.
#ifndef KEST_INTEGRITY_PROCESS_IDENTITY_SIGNATURE_PARSER_H_
#define KEST_INTEGRITY_PROCESS_IDENTITY_SIGNATURE_PARSER_H_

#include <string>

#include "absl/status/status.h"
#include "integrity/proto/package_data.pb.h"
#include "platform/win32/types.h"

namespace kest::desktop::libraries::process_identity {

// Verifies the primary signature of the image and then each secondary one,
// appending a record for the primary and for every secondary that verifies
// (a failing secondary is logged and skipped). InvalidArgument for a null or
// invalid handle; NotFound "Could not extract signature from executable"
// when the primary does not verify; Internal "Failed to fetch primary
// signature: ..." when its record cannot be filled.
absl::Status ParseSignatures(HANDLE image_handle,
                             const std::u16string& image_path,
                             SignaturesData* signatures_data);

// Fills the record of signer 0 of a trust provider state: its certificate's
// simple subject and issuer names and the unpadded base64 SHA-256 of its
// RSA SubjectPublicKeyInfo. Internal on every failure.
absl::Status GetPublicKeyData(HANDLE state_data, PublicKeyData* public_key_data);

}  // namespace kest::desktop::libraries::process_identity

#endif  // KEST_INTEGRITY_PROCESS_IDENTITY_SIGNATURE_PARSER_H_
