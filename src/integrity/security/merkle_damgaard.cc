// The finalization rule of iterated hashes.
#include "integrity/security/merkle_damgaard.h"

#include "base/log/check.h"

namespace security {

// Lets a digest be finished once: the first Digest runs Finish and sets the flag, later ones
// return the stored bytes, and Update checks the flag before it compresses anything.
void MerkleDamgaard::Update(absl::Span<const uint8_t> bytes) {
  CHECK(!finalized_)
      << "Calling Update on a MerkleDamgaard hash function after finalization "
         "(a call to Digest) is undefined. This behavior is unsupported.";
  Compress(bytes);
}

absl::Span<const uint8_t> MerkleDamgaard::Digest() {
  if (!finalized_) {
    Finish();
    finalized_ = true;
  }
  return digest_bytes();
}

}  // namespace security
