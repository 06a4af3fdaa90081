// ManifestSigner over OpenSSL; the keyset bytes are written field by field.
#include "tools/host/manifest_signer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <utility>

#include "absl/status/status.h"

namespace kest::host {
namespace {

// A protobuf varint, and a field as tag and value.
std::string Varint(uint64_t v) {
  // The low seven bits go out first, and the high bit marks that more bytes follow: 300 becomes
  // 0xAC 0x02. Values below 0x80, zero included, skip the loop and take one byte.
  std::string out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(0x80 | (v & 0x7f)));
  out.push_back(static_cast<char>(v));
  return out;
}
// Wire type 0 leaves the low three tag bits clear, so Number(3, 2) is 0x18 0x02.
std::string Number(int field, uint64_t v) { return Varint(field << 3) + Varint(v); }
std::string Nested(int field, absl::string_view bytes) {
  return Varint((field << 3) | 2) + Varint(bytes.size()) + std::string(bytes);
}

// The value is left-padded to exactly 32 bytes, so a coordinate with leading zero bytes keeps its
// full width. *out is usable only when this returns true.
bool ReadCoordinate(EVP_PKEY* key, const char* name, std::string* out) {
  BIGNUM* value = nullptr;
  out->assign(32, '\0');
  const bool ok =
      EVP_PKEY_get_bn_param(key, name, &value) == 1 &&
      BN_bn2binpad(value, reinterpret_cast<unsigned char*>(out->data()), 32) == 32;
  BN_free(value);
  return ok;
}

}  // namespace

absl::StatusOr<ManifestSigner> ManifestSigner::Create(uint32_t key_id) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  std::string x, y;
  if (key == nullptr || !ReadCoordinate(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) ||
      !ReadCoordinate(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y)) {
    // Reached with a null key as well as after a failed read; EVP_PKEY_free accepts null.
    EVP_PKEY_free(key);
    return absl::InternalError("cannot make a P-256 key pair");
  }
  return ManifestSigner(key, key_id, std::move(x), std::move(y));
}

// Taking the key pointer and leaving null behind keeps a single owner, so the moved-from signer's
// destructor frees nothing.
ManifestSigner::ManifestSigner(ManifestSigner&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)),
      key_id_(other.key_id_),
      x_(std::move(other.x_)),
      y_(std::move(other.y_)) {}

ManifestSigner::~ManifestSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string ManifestSigner::PublicKeyset() const {
  // EcdsaParams {hash SHA256 (3), curve NIST_P256 (2), encoding DER (2)}
  const std::string params = Number(1, 3) + Number(2, 2) + Number(3, 2);
  // Field 1, the version, is left out because it is zero, the protobuf default.
  const std::string public_key = Nested(2, params) + Nested(3, x_) + Nested(4, y_);
  // KeyData {type_url, value, key_material_type ASYMMETRIC_PUBLIC (3)}
  const std::string key_data =
      Nested(1, "type.googleapis.com/google.crypto.tink.EcdsaPublicKey") +
      Nested(2, public_key) + Number(3, 3);
  // Keyset.Key {key_data, status ENABLED (1), key_id, prefix TINK (1)}
  const std::string key =
      Nested(1, key_data) + Number(2, 1) + Number(3, key_id_) + Number(4, 1);
  // The primary key id has to equal the id inside the key entry, as a reader finds the primary key
  // by matching the two.
  return Number(1, key_id_) + Nested(2, key);
}

absl::StatusOr<std::string> ManifestSigner::Sign(absl::string_view data) const {
  std::string signature(80, '\0');
  // Goes in as the buffer's capacity and comes out as the signature's length. DER length varies
  // between signatures, and 80 bytes exceed the P-256 maximum of 72.
  size_t size = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      ctx != nullptr &&
      EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr,
                         static_cast<EVP_PKEY*>(key_)) == 1 &&
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return absl::InternalError("cannot sign the manifest");
  signature.resize(size);
  const char prefix[] = {1, static_cast<char>(key_id_ >> 24),
                         static_cast<char>(key_id_ >> 16),
                         static_cast<char>(key_id_ >> 8), static_cast<char>(key_id_)};
  // The explicit size keeps zero bytes of the key id, which would end a C string early: id
  // 0x00000102 gives 01 00 00 01 02.
  return std::string(prefix, sizeof(prefix)) + signature;
}

}  // namespace kest::host
