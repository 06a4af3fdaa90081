// KeyEntry: one enabled key of a keyset with its output prefix and its
// primitive, or the reason the key cannot be used.
#ifndef KEST_PLATFORM_AEAD_KEY_ENTRY_H_
#define KEST_PLATFORM_AEAD_KEY_ENTRY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "google/protobuf/arena.h"
#include "platform/aead/aes_gcm.h"
#include "platform/aead/ecdsa_p256_verifier.h"
#include "platform/aead/proto/keyset.pb.h"

namespace kest::aead {

// The type URLs of the supported key messages, as keysets name them.
inline constexpr char kAesGcmKeyTypeUrl[] =
    "type.googleapis.com/google.crypto.tink.AesGcmKey";
inline constexpr char kEcdsaPublicKeyTypeUrl[] =
    "type.googleapis.com/google.crypto.tink.EcdsaPublicKey";

// Length of the TINK, LEGACY and CRUNCHY output prefixes.
inline constexpr size_t kNonRawPrefixSize = 5;

struct KeyEntry {
  uint32_t key_id = 0;
  proto::OutputPrefixType prefix_type = proto::UNKNOWN_PREFIX;
  std::string prefix;  // empty for RAW
  bool is_primary = false;
  // At most one is set; with neither, `status` says why the key is unusable.
  std::unique_ptr<const AesGcm> aes_gcm;
  std::unique_ptr<const EcdsaP256Verifier> ecdsa;
  absl::Status status;
};

// The bytes that outputs of the key start with: 0x01 and the big-endian id
// for TINK, 0x00 and the id for LEGACY and CRUNCHY, nothing for RAW.
std::string OutputPrefix(proto::OutputPrefixType type, uint32_t key_id);

// The entry of an enabled key: its key message parsed (on `arena`, which may
// be null) and its primitive made, or the failure in `status`.
KeyEntry MakeKeyEntry(const proto::Keyset::Key& key, uint32_t primary_key_id,
                      google::protobuf::Arena* arena);

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_KEY_ENTRY_H_
