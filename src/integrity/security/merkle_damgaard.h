// The incremental hash interface, and the base of iterated (Merkle-Damgard)
// hashes, which may not be updated once their digest has been taken.
#ifndef KEST_INTEGRITY_SECURITY_MERKLE_DAMGAARD_H_
#define KEST_INTEGRITY_SECURITY_MERKLE_DAMGAARD_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"

namespace security {

// One message's hash. Operations in this order are the virtual table.
class HashFunction {
 public:
  virtual ~HashFunction() = default;
  // Starts a new message.
  virtual void Reset() = 0;
  // Adds bytes; not allowed once Digest was called.
  virtual void Update(absl::Span<const uint8_t> bytes) = 0;
  // Finalizes on the first call; every call returns the same digest bytes,
  // valid while the object lives and is not reset.
  virtual absl::Span<const uint8_t> Digest() = 0;
  virtual size_t DigestSize() const = 0;
  // The digest size as one process-wide value.
  virtual const size_t& DigestSizeRef() const = 0;
  virtual std::unique_ptr<HashFunction> Clone() const = 0;
  virtual absl::string_view Name() const = 0;
};

// Tracks finalization: Update after Digest stops the process.
class MerkleDamgaard : public HashFunction {
 public:
  void Update(absl::Span<const uint8_t> bytes) final;
  absl::Span<const uint8_t> Digest() final;
  bool finalized() const { return finalized_; }

 protected:
  virtual void Compress(absl::Span<const uint8_t> bytes) = 0;
  // Writes the digest of the bytes so far into the digest buffer.
  virtual void Finish() = 0;
  virtual absl::Span<const uint8_t> digest_bytes() const = 0;
  void set_finalized(bool finalized) { finalized_ = finalized; }

 private:
  bool finalized_ = false;
};

}  // namespace security

#endif  // KEST_INTEGRITY_SECURITY_MERKLE_DAMGAARD_H_
