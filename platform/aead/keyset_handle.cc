// KeysetHandle: reading (with or without secret material), generation from
// the AES-128-GCM template, serialization and the keyset's primitives.
#include "platform/aead/keyset_handle.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "platform/aead/keyset_aead.h"
#include "platform/aead/keyset_public_key_verify.h"
#include "platform/aead/keyset_validation.h"
#include "platform/aead/proto/aes_gcm.pb.h"

namespace kest::aead {
namespace {

// Turns binary or freshly generated keysets into handles, and handles into primitives. The two
// readers and the generator each fill a new handle's keyset and pass it to FromParsed, which
// validates it and builds one entry per enabled key. A key that cannot be used does not fail
// there: its status waits in the entry until GetAead or GetPublicKeyVerify finds it. Primitives
// share the entries, so these outlive the handle if need be, while the handle's destructor wipes
// the key values.
void Wipe(std::string* bytes) { OPENSSL_cleanse(bytes->data(), bytes->size()); }

// A first block that holds a keyset of a few keys.
google::protobuf::ArenaOptions KeysetArenaOptions() {
  google::protobuf::ArenaOptions options;
  options.start_block_size = 1024;
  return options;
}

// The size check comes first because ParseFromArray takes an int, which a larger size would not
// fit.
absl::Status ParseKeyset(absl::string_view bytes, proto::Keyset* keyset) {
  if (bytes.size() > static_cast<size_t>(INT_MAX) ||
      !keyset->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return absl::InvalidArgumentError("keyset does not parse");
  }
  return absl::OkStatus();
}

absl::StatusOr<uint32_t> RandomUnusedKeyId(const proto::Keyset& keyset) {
  absl::flat_hash_set<uint32_t> used;
  for (const proto::Keyset::Key& key : keyset.key()) used.insert(key.key_id());
  // Draws again on a collision; for an empty keyset the first id is taken.
  while (true) {
    uint32_t id = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof(id)) != 1) {
      return absl::InternalError("OpenSSL RAND_bytes failed");
    }
    if (!used.contains(id)) return id;
  }
}

// The serialized AesGcmKey of 16 random bytes.
absl::Status NewAes128GcmKeyValue(std::string* value) {
  unsigned char key[16];
  if (RAND_bytes(key, sizeof(key)) != 1) {
    return absl::InternalError("OpenSSL RAND_bytes failed");
  }
  proto::AesGcmKey message;
  message.set_key_value(key, sizeof(key));
  // The message holds its own copy by now, so the stack copy can go.
  OPENSSL_cleanse(key, sizeof(key));
  // SerializeToArray does not grow the string, so it gets its full size first, here 18 bytes: tag,
  // length and 16 key bytes.
  value->resize(message.ByteSizeLong());
  const bool serialized =
      message.SerializeToArray(value->data(), static_cast<int>(value->size()));
  // Runs before the result is looked at, so the message's copy is wiped on failure too.
  Wipe(message.mutable_key_value());
  return serialized ? absl::OkStatus()
                    : absl::InternalError("AesGcmKey does not serialize");
}

}  // namespace

absl::StatusOr<std::unique_ptr<const KeysetHandle>> KeysetHandle::ReadWithSecret(
    absl::string_view bytes) {
  std::unique_ptr<KeysetHandle> handle(new KeysetHandle);
  if (absl::Status status = ParseKeyset(bytes, handle->keyset_); !status.ok()) {
    return status;
  }
  return FromParsed(std::move(handle));
}

absl::StatusOr<std::unique_ptr<const KeysetHandle>> KeysetHandle::ReadNoSecret(
    absl::string_view bytes) {
  std::unique_ptr<KeysetHandle> handle(new KeysetHandle);
  if (absl::Status status = ParseKeyset(bytes, handle->keyset_); !status.ok()) {
    return status;
  }
  // Comes before FromParsed, so a keyset with secret material is refused before a primitive is
  // made from it.
  if (absl::Status status = ValidateNoSecret(*handle->keyset_); !status.ok()) {
    return status;
  }
  return FromParsed(std::move(handle));
}

absl::StatusOr<std::unique_ptr<const KeysetHandle>>
KeysetHandle::GenerateAes128Gcm() {
  std::unique_ptr<KeysetHandle> handle(new KeysetHandle);
  absl::StatusOr<uint32_t> id = RandomUnusedKeyId(*handle->keyset_);
  if (!id.ok()) return id.status();
  proto::Keyset::Key* key = handle->keyset_->add_key();
  proto::KeyData* data = key->mutable_key_data();
  data->set_type_url(kAesGcmKeyTypeUrl);
  // The key is written into the keyset's own string, which the destructor wipes, also on an early
  // return.
  if (absl::Status status = NewAes128GcmKeyValue(data->mutable_value());
      !status.ok()) {
    return status;
  }
  data->set_key_material_type(proto::KeyData::SYMMETRIC);
  key->set_status(proto::ENABLED);
  key->set_key_id(*id);
  key->set_output_prefix_type(proto::TINK);
  // Must equal the key's id, or FromParsed finds no enabled primary.
  handle->keyset_->set_primary_key_id(*id);
  return FromParsed(std::move(handle));
}

absl::StatusOr<std::unique_ptr<const KeysetHandle>> KeysetHandle::FromParsed(
    std::unique_ptr<KeysetHandle> handle) {
  if (absl::Status status = ValidateKeyset(*handle->keyset_); !status.ok()) {
    return status;
  }
  const proto::Keyset& keyset = *handle->keyset_;
  // Disabled keys count here too, so this is an upper bound.
  handle->entries_->reserve(keyset.key_size());
  for (const proto::Keyset::Key& key : keyset.key()) {
    if (key.status() != proto::ENABLED) continue;
    handle->entries_->push_back(
        MakeKeyEntry(key, keyset.primary_key_id(), &handle->arena_));
  }
  return std::unique_ptr<const KeysetHandle>(std::move(handle));
}

// arena_ is declared before keyset_ and so exists when the message is created on it. The arena
// frees the message, so nothing deletes keyset_.
KeysetHandle::KeysetHandle()
    : arena_(KeysetArenaOptions()),
      keyset_(google::protobuf::Arena::CreateMessage<proto::Keyset>(&arena_)) {}

// Wipes disabled keys as well. The body runs before the members are destroyed, so the arena still
// holds the strings.
KeysetHandle::~KeysetHandle() {
  for (proto::Keyset::Key& key : *keyset_->mutable_key()) {
    Wipe(key.mutable_key_data()->mutable_value());
  }
}

absl::StatusOr<ByteBuffer> KeysetHandle::SerializeWithSecret() const {
  // Written straight into the wiped buffer: no intermediate copy of the key
  // material is left behind.
  const size_t size = keyset_->ByteSizeLong();
  if (size > static_cast<size_t>(INT_MAX)) {
    return absl::InternalError("keyset too large to serialize");
  }
  absl::StatusOr<ByteBuffer> out = ByteBuffer::Allocate(size);
  if (!out.ok()) return out.status();
  if (!keyset_->SerializeToArray(out->data(), static_cast<int>(size))) {
    return absl::InternalError("keyset does not serialize");
  }
  return out;
}

absl::StatusOr<std::unique_ptr<const Aead>> KeysetHandle::GetAead() const {
  // The size stands for "no primary found", as no index reaches it.
  size_t primary = entries_->size();
  for (size_t i = 0; i < entries_->size(); ++i) {
    const KeyEntry& entry = (*entries_)[i];
    // Checked before the cipher, since a failed entry has none and its own reason would be lost.
    // One such key refuses the whole keyset, even when the primary works.
    if (!entry.status.ok()) return entry.status;
    if (entry.aes_gcm == nullptr) {
      return absl::InvalidArgumentError(
          absl::StrCat("key ", entry.key_id, " is not an AEAD key"));
    }
    if (entry.is_primary) primary = i;
  }
  if (primary == entries_->size()) {
    return absl::InvalidArgumentError("keyset has no primary key");
  }
  return std::unique_ptr<const Aead>(new KeysetAead(entries_, primary));
}

absl::StatusOr<std::unique_ptr<const PublicKeyVerify>>
KeysetHandle::GetPublicKeyVerify() const {
  // No primary is looked for, as verification does not need one.
  for (const KeyEntry& entry : *entries_) {
    if (!entry.status.ok()) return entry.status;
    if (entry.ecdsa == nullptr) {
      return absl::InvalidArgumentError(absl::StrCat(
          "key ", entry.key_id, " is not a signature verification key"));
    }
  }
  return std::unique_ptr<const PublicKeyVerify>(
      new KeysetPublicKeyVerify(entries_));
}

}  // namespace kest::aead
