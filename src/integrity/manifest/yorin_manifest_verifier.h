// Verification of a signed package manifest: both files read, the signature
// checked against the built-in public keyset, the file list returned as a
// serialized YorinManifestVerificationResult.
#ifndef KEST_INTEGRITY_MANIFEST_YORIN_MANIFEST_VERIFIER_H_
#define KEST_INTEGRITY_MANIFEST_YORIN_MANIFEST_VERIFIER_H_

#include <string>

#include "absl/flags/declare.h"
#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "base/export.h"
#include "bridge/serialized_data.h"
#include "integrity/proto/quvo_yorin_manifest_verification_result.pb.h"

// The built-in public keyset: standard base64 of a binary keyset of ECDSA
// P-256 public keys. A deployment setting; empty unless the build sets it.
ABSL_DECLARE_FLAG(std::string, yorin_manifest_public_keyset);

namespace kest::desktop::libraries::quvo_manifest {

using VerifyCallable =
    absl::FunctionRef<absl::Status(absl::string_view manifest,
                                   absl::string_view signature)>;

// The steps of the export with another signature check; null paths count as
// empty ones.
SerializedData VerifyYorinManifest(const char* manifest_path,
                                   const char* signature_path,
                                   VerifyCallable verify);

// Checks `signature` over `manifest` with the built-in keyset, loaded on the
// first call of the process; a load failure is kept and returned by every
// later call.
absl::Status VerifyWithBuiltInKeyset(absl::string_view manifest,
                                     absl::string_view signature);

// The serialized result with `error` set, or with `manifest_info` set, in a
// malloc'ed buffer; {null, 0} when it cannot be allocated or serialized.
SerializedData MakeYorinManifestErrorResult(
    proto::YorinManifestDataError::ErrorCode code, absl::string_view message);
SerializedData MakeYorinManifestInfoResult(proto::YorinManifestInfo info);

}  // namespace kest::desktop::libraries::quvo_manifest

// Verifies the manifest file against its detached signature file (narrow
// UTF-8 paths) and returns the serialized verification result, which the
// host frees with ffi_FreeHandle. The length's upper 32 bits are padding.
KEST_EXPORT SerializedData
VerifyAndExtractYorinManifestInfo(const char* manifest_path,
                                  const char* signature_path);

#endif  // KEST_INTEGRITY_MANIFEST_YORIN_MANIFEST_VERIFIER_H_
