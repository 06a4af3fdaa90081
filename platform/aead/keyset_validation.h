// Checks of a parsed keyset before any of its keys is used.
#ifndef KEST_PLATFORM_AEAD_KEYSET_VALIDATION_H_
#define KEST_PLATFORM_AEAD_KEYSET_VALIDATION_H_

#include "absl/status/status.h"
#include "platform/aead/proto/keyset.pb.h"

namespace kest::aead {

// INVALID_ARGUMENT unless the keyset has at least one key, every key has key
// data, a known status and a known output prefix, at least one key is
// enabled, and exactly one enabled key is the primary (no primary is needed
// when every enabled key is a public key).
absl::Status ValidateKeyset(const proto::Keyset& keyset);

// FAILED_PRECONDITION when any key holds symmetric, private or unknown key
// material.
absl::Status ValidateNoSecret(const proto::Keyset& keyset);

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_KEYSET_VALIDATION_H_
