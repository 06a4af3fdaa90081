// EcdsaP256Verifier: the public key is imported once; each verification runs
// one digest-verify over the data. OpenSSL's verification re-encodes a DER
// signature and refuses any that differs, so only strict DER is accepted.
#include "platform/aead/ecdsa_p256_verifier.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include <cstring>
#include <string>

#include "absl/strings/str_cat.h"

namespace kest::aead {
namespace {

constexpr size_t kCoordinateSize = 32;
// The longest strict DER encoding of two P-256 integers: two 33-byte INTEGERs
// with their headers inside a SEQUENCE.
constexpr size_t kMaxDerSignatureSize = 72;
constexpr size_t kP1363SignatureSize = 2 * kCoordinateSize;

absl::Status InvalidSignature() {
  return absl::InvalidArgumentError("ECDSA signature verification failed");
}

// Left-pads the big-endian `value` to 32 bytes after stripping its leading
// zeros; false when it has more than 32 significant bytes.
bool ToCoordinate(absl::string_view value, unsigned char* out) {
  while (!value.empty() && value.front() == '\0') value.remove_prefix(1);
  if (value.size() > kCoordinateSize) return false;
  std::memset(out, 0, kCoordinateSize - value.size());
  std::memcpy(out + kCoordinateSize - value.size(), value.data(), value.size());
  return true;
}

const EVP_MD* Sha256() {
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

// The DER form of a P1363 signature r || s, or empty when it is malformed.
std::string P1363ToDer(absl::string_view signature) {
  if (signature.size() != kP1363SignatureSize) return "";
  const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(bytes, kCoordinateSize, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + kCoordinateSize, kCoordinateSize, nullptr);
  std::string der;
  if (sig != nullptr && r != nullptr && s != nullptr &&
      ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // owned by sig
    unsigned char* out = nullptr;
    const int size = i2d_ECDSA_SIG(sig, &out);
    if (size > 0) der.assign(reinterpret_cast<char*>(out), size);
    OPENSSL_free(out);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return der;
}

}  // namespace

absl::StatusOr<std::unique_ptr<const EcdsaP256Verifier>> EcdsaP256Verifier::New(
    absl::string_view x, absl::string_view y, Encoding encoding) {
  unsigned char point[1 + 2 * kCoordinateSize];
  point[0] = POINT_CONVERSION_UNCOMPRESSED;
  if (!ToCoordinate(x, point + 1) ||
      !ToCoordinate(y, point + 1 + kCoordinateSize)) {
    return absl::InvalidArgumentError(
        "ECDSA P-256 public key coordinate longer than 32 bytes");
  }
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  // Importing the point decodes it, which refuses coordinates outside the
  // field and points off the curve.
  const bool imported =
      builder != nullptr && ctx != nullptr &&
      OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME,
                                      "prime256v1", 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point,
                                       sizeof(point)) == 1 &&
      (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr &&
      EVP_PKEY_fromdata_init(ctx) == 1 &&
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  EVP_PKEY_CTX_free(ctx);
  if (!imported || key == nullptr) {
    EVP_PKEY_free(key);
    return absl::InvalidArgumentError(
        "ECDSA P-256 public key is not a point on the curve");
  }
  return std::unique_ptr<const EcdsaP256Verifier>(
      new EcdsaP256Verifier(key, encoding));
}

EcdsaP256Verifier::~EcdsaP256Verifier() { EVP_PKEY_free(key_); }

absl::Status EcdsaP256Verifier::Verify(absl::string_view signature,
                                       absl::string_view data,
                                       absl::string_view suffix) const {
  std::string converted;
  if (encoding_ == Encoding::kIeeeP1363) {
    converted = P1363ToDer(signature);
    if (converted.empty()) return InvalidSignature();
    signature = converted;
  } else if (signature.size() > kMaxDerSignatureSize) {
    return InvalidSignature();
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool valid =
      ctx != nullptr && Sha256() != nullptr &&
      EVP_DigestVerifyInit(ctx, nullptr, Sha256(), nullptr, key_) == 1 &&
      EVP_DigestVerifyUpdate(ctx, data.data(), data.size()) == 1 &&
      EVP_DigestVerifyUpdate(ctx, suffix.data(), suffix.size()) == 1 &&
      EVP_DigestVerifyFinal(
          ctx, reinterpret_cast<const unsigned char*>(signature.data()),
          signature.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return valid ? absl::OkStatus() : InvalidSignature();
}

}  // namespace kest::aead
