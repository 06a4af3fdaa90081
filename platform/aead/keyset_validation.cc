// Keyset checks: the structural rules every keyset must meet, and the public
// keyset rule that no secret material is present.
#include "platform/aead/keyset_validation.h"

#include "absl/strings/str_cat.h"

namespace kest::aead {
namespace {

// Rejects a malformed keyset with a status for the first broken rule found. ValidateKeyset walks
// the keys once, passing each through ValidateKey before looking at whether it is enabled, and
// gathers the facts that only the whole set can settle. ValidateNoSecret is a separate pass that
// neither calls ValidateKeyset nor is called by it, so a caller that needs both sets of rules must
// call both.
absl::Status ValidateKey(const proto::Keyset::Key& key) {
  if (!key.has_key_data()) {
    return absl::InvalidArgumentError(
        absl::StrCat("key ", key.key_id(), " has no key data"));
  }
  const proto::OutputPrefixType prefix = key.output_prefix_type();
  // UNKNOWN_PREFIX is itself a declared value, so IsValid alone would let it through; IsValid
  // catches the undeclared numbers that a proto3 enum field can hold.
  if (prefix == proto::UNKNOWN_PREFIX ||
      !proto::OutputPrefixType_IsValid(prefix)) {
    return absl::InvalidArgumentError(
        absl::StrCat("key ", key.key_id(), " has an unknown output prefix"));
  }
  if (key.status() == proto::UNKNOWN_STATUS ||
      !proto::KeyStatusType_IsValid(key.status())) {
    return absl::InvalidArgumentError(
        absl::StrCat("key ", key.key_id(), " has an unknown status"));
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status ValidateKeyset(const proto::Keyset& keyset) {
  if (keyset.key_size() == 0) {
    return absl::InvalidArgumentError("keyset holds no keys");
  }
  bool has_primary = false;
  bool all_public = true;
  int enabled = 0;
  for (const proto::Keyset::Key& key : keyset.key()) {
    if (absl::Status status = ValidateKey(key); !status.ok()) return status;
    if (key.status() != proto::ENABLED) continue;
    ++enabled;
    if (key.key_id() == keyset.primary_key_id()) {
      // With primary id 7, a second enabled key numbered 7 is refused, while a disabled 7 was
      // skipped above and other repeated ids pass.
      if (has_primary) {
        return absl::InvalidArgumentError("keyset has several primary keys");
      }
      has_primary = true;
    }
    if (key.key_data().key_material_type() != proto::KeyData::ASYMMETRIC_PUBLIC) {
      all_public = false;
    }
  }
  if (enabled == 0) {
    return absl::InvalidArgumentError("keyset holds no enabled key");
  }
  if (!has_primary && !all_public) {
    return absl::InvalidArgumentError("keyset has no enabled primary key");
  }
  return absl::OkStatus();
}

// Status plays no part here: a disabled key with private material is refused as well.
absl::Status ValidateNoSecret(const proto::Keyset& keyset) {
  for (const proto::Keyset::Key& key : keyset.key()) {
    const auto type = key.key_data().key_material_type();
    if (type != proto::KeyData::ASYMMETRIC_PUBLIC &&
        type != proto::KeyData::REMOTE) {
      return absl::FailedPreconditionError(absl::StrCat(
          "keyset holds secret or unknown key material (key ", key.key_id(),
          ", material type ", static_cast<int>(type), ")"));
    }
  }
  return absl::OkStatus();
}

}  // namespace kest::aead
