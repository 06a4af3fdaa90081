// Key entries: decoding the supported key messages into primitives. Every
// other key type is refused with NOT_FOUND.
#include "platform/aead/key_entry.h"

#include <openssl/crypto.h>

#include <utility>

#include "absl/strings/str_cat.h"
#include "platform/aead/proto/aes_gcm.pb.h"
#include "platform/aead/proto/ecdsa.pb.h"

namespace kest::aead {
namespace {

// The parsed AES-GCM key message, wiped when it goes (its memory may stay
// on the arena until the arena goes).
class ParsedAesGcmKey {
 public:
  // With an arena, the arena owns the message and owned_ stays null; without one, the message is
  // on the heap and owned_ deletes it. owned_ is initialised from message_, so message_ must stay
  // declared first.
  explicit ParsedAesGcmKey(google::protobuf::Arena* arena)
      : message_(google::protobuf::Arena::CreateMessage<proto::AesGcmKey>(arena)),
        owned_(arena == nullptr ? message_ : nullptr) {}
  // Runs before owned_ is destroyed, so the key bytes are overwritten while the string still holds
  // them.
  ~ParsedAesGcmKey() {
    std::string* value = message_->mutable_key_value();
    OPENSSL_cleanse(value->data(), value->size());
  }
  proto::AesGcmKey& message() { return *message_; }

 private:
  proto::AesGcmKey* const message_;
  std::unique_ptr<proto::AesGcmKey> owned_;
};

absl::Status MakeAesGcm(const std::string& value, google::protobuf::Arena* arena,
                        KeyEntry* entry) {
  // Declared before parsing, so that each return below, a failed parse included, wipes whatever
  // key bytes were read.
  ParsedAesGcmKey parsed(arena);
  proto::AesGcmKey& key = parsed.message();
  if (!key.ParseFromString(value)) {
    return absl::InvalidArgumentError("AesGcmKey does not parse");
  }
  if (key.version() != 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "AesGcmKey version ", key.version(), " is not supported"));
  }
  // AesGcm copies the key, so the cipher outlives the parsed message; key lengths other than 16
  // and 32 bytes are refused there.
  absl::StatusOr<std::unique_ptr<const AesGcm>> cipher =
      AesGcm::New(key.key_value());
  if (!cipher.ok()) return cipher.status();
  // The entry receives its primitive only on success; on each error above it is left as it was.
  entry->aes_gcm = *std::move(cipher);
  return absl::OkStatus();
}

absl::Status MakeEcdsa(const std::string& value, KeyEntry* entry) {
  // A public key holds nothing secret, so it is a plain local without the wiping wrapper or the
  // arena.
  proto::EcdsaPublicKey key;
  if (!key.ParseFromString(value)) {
    return absl::InvalidArgumentError("EcdsaPublicKey does not parse");
  }
  if (key.version() != 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "EcdsaPublicKey version ", key.version(), " is not supported"));
  }
  const proto::EcdsaParams& params = key.params();
  // A different curve or hash is UNIMPLEMENTED, while an unknown signature encoding below is
  // INVALID_ARGUMENT, so callers can tell the two apart.
  if (params.curve() != proto::NIST_P256 ||
      params.hash_type() != proto::SHA256) {
    return absl::UnimplementedError(
        "only ECDSA on NIST P-256 with SHA-256 is supported");
  }
  EcdsaP256Verifier::Encoding encoding;
  if (params.encoding() == proto::DER) {
    encoding = EcdsaP256Verifier::Encoding::kDer;
  } else if (params.encoding() == proto::IEEE_P1363) {
    encoding = EcdsaP256Verifier::Encoding::kIeeeP1363;
  } else {
    return absl::InvalidArgumentError(absl::StrCat(
        "unknown ECDSA signature encoding ", params.encoding()));
  }
  absl::StatusOr<std::unique_ptr<const EcdsaP256Verifier>> verifier =
      EcdsaP256Verifier::New(key.x(), key.y(), encoding);
  if (!verifier.ok()) return verifier.status();
  entry->ecdsa = *std::move(verifier);
  return absl::OkStatus();
}

}  // namespace

// Builds the bytes that mark which key made an output: a start byte, then the key id in big-endian
// order. For id 0x01020304, TINK gives 01 01 02 03 04, RAW gives nothing, and any other type gives
// 00 01 02 03 04.
std::string OutputPrefix(proto::OutputPrefixType type, uint32_t key_id) {
  if (type == proto::RAW) return "";
  const char id[4] = {static_cast<char>(key_id >> 24),
                      static_cast<char>(key_id >> 16),
                      static_cast<char>(key_id >> 8),
                      static_cast<char>(key_id)};
  // The explicit lengths matter: built from the literal alone, the view of "\x00" would end at its
  // zero byte and be empty.
  return absl::StrCat(type == proto::TINK ? absl::string_view("\x01", 1)
                                          : absl::string_view("\x00", 1),
                      absl::string_view(id, 4));
}

// Returns an entry even when the key cannot be used: the id, prefix and primary mark are filled in
// first, and the failure is kept in the entry's status. One unsupported key therefore does not
// stop a caller from handling the others.
KeyEntry MakeKeyEntry(const proto::Keyset::Key& key, uint32_t primary_key_id,
                      google::protobuf::Arena* arena) {
  KeyEntry entry;
  entry.key_id = key.key_id();
  entry.prefix_type = key.output_prefix_type();
  entry.prefix = OutputPrefix(entry.prefix_type, entry.key_id);
  // Decided by id alone, so if several keys share the primary id, each of their entries is marked
  // primary.
  entry.is_primary = key.key_id() == primary_key_id;
  const proto::KeyData& data = key.key_data();
  if (data.type_url() == kAesGcmKeyTypeUrl) {
    entry.status = MakeAesGcm(data.value(), arena, &entry);
  } else if (data.type_url() == kEcdsaPublicKeyTypeUrl) {
    entry.status = MakeEcdsa(data.value(), &entry);
  } else {
    entry.status = absl::NotFoundError(
        absl::StrCat("key type ", data.type_url(), " is not supported"));
  }
  return entry;
}

}  // namespace kest::aead
