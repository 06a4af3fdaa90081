// The host's stand-in for the packaging side of a signed manifest: a P-256
// key pair made at run time, its public keyset in binary form, and
// signatures with the keyset's 5-byte prefix.
#ifndef KEST_TOOLS_HOST_MANIFEST_SIGNER_H_
#define KEST_TOOLS_HOST_MANIFEST_SIGNER_H_

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace kest::host {

class ManifestSigner {
 public:
  // A fresh key pair under the keyset key id `key_id`.
  static absl::StatusOr<ManifestSigner> Create(uint32_t key_id);

  ManifestSigner(ManifestSigner&& other) noexcept;
  ManifestSigner& operator=(ManifestSigner&&) = delete;
  ~ManifestSigner();

  // The public keyset: one enabled primary ECDSA P-256 key with SHA-256,
  // DER signatures and the TINK prefix.
  std::string PublicKeyset() const;
  // 0x01, the big-endian key id and the DER signature of SHA-256(data).
  absl::StatusOr<std::string> Sign(absl::string_view data) const;

 private:
  ManifestSigner(void* key, uint32_t key_id, std::string x, std::string y)
      : key_(key), key_id_(key_id), x_(std::move(x)), y_(std::move(y)) {}

  void* key_;  // EVP_PKEY
  uint32_t key_id_;
  std::string x_;
  std::string y_;
};

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_MANIFEST_SIGNER_H_
