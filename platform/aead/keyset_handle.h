// KeysetHandle: a parsed, validated binary keyset and the primitives of its
// enabled keys. Key material is wiped when the handle goes.
#ifndef KEST_PLATFORM_AEAD_KEYSET_HANDLE_H_
#define KEST_PLATFORM_AEAD_KEYSET_HANDLE_H_

#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "google/protobuf/arena.h"
#include "platform/aead/aead.h"
#include "platform/aead/byte_buffer.h"
#include "platform/aead/key_entry.h"
#include "platform/aead/proto/keyset.pb.h"
#include "platform/aead/public_key_verify.h"

namespace kest::aead {

class KeysetHandle {
 public:
  // A keyset in binary form that may hold secret key material.
  static absl::StatusOr<std::unique_ptr<const KeysetHandle>> ReadWithSecret(
      absl::string_view bytes);
  // A keyset in binary form that must hold no secret key material
  // (FAILED_PRECONDITION otherwise).
  static absl::StatusOr<std::unique_ptr<const KeysetHandle>> ReadNoSecret(
      absl::string_view bytes);
  // A new keyset of one AES-128-GCM key (16 random bytes) with the TINK
  // prefix and a random key id, enabled and primary.
  static absl::StatusOr<std::unique_ptr<const KeysetHandle>>
  GenerateAes128Gcm();

  ~KeysetHandle();
  KeysetHandle(const KeysetHandle&) = delete;
  KeysetHandle& operator=(const KeysetHandle&) = delete;

  // The keyset in binary form, secret material included.
  absl::StatusOr<ByteBuffer> SerializeWithSecret() const;

  // Encryption under the primary key; decryption with the keys whose prefix
  // the ciphertext starts with, then with the RAW keys.
  absl::StatusOr<std::unique_ptr<const Aead>> GetAead() const;
  // Verification with the keys whose prefix the signature starts with, then
  // with the RAW keys.
  absl::StatusOr<std::unique_ptr<const PublicKeyVerify>> GetPublicKeyVerify()
      const;

  const proto::Keyset& keyset() const { return *keyset_; }

 private:
  KeysetHandle();
  static absl::StatusOr<std::unique_ptr<const KeysetHandle>> FromParsed(
      std::unique_ptr<KeysetHandle> handle);

  // The parsed keyset lives on the handle's arena: one allocation instead
  // of one per message and string, as every encryption call parses one.
  google::protobuf::Arena arena_;
  proto::Keyset* const keyset_;
  // The enabled keys in keyset order, shared with the primitives.
  std::shared_ptr<std::vector<KeyEntry>> entries_ =
      std::make_shared<std::vector<KeyEntry>>();
};

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_KEYSET_HANDLE_H_
