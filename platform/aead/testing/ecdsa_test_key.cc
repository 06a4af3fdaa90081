// EcdsaTestKey over EVP.
#include "platform/aead/testing/ecdsa_test_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>

#include <cstdio>
#include <cstdlib>

#include "platform/aead/testing/wire_bytes.h"

namespace kest::aead::testing {
namespace {

// Makes a P-256 key pair through OpenSSL and derives matching keysets and signatures from it. The
// constructor reads both coordinates once through Coordinate and keeps them for TinkPublicKeyset,
// while SignDer signs with the key handle, which the object owns until its destructor. Failures
// during construction abort, but a failed signature comes back as an empty string.
std::string Coordinate(EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  std::string out(32, '\0');
  // The padded form keeps the width fixed: a coordinate that fits in 31 bytes still fills 32, with
  // a zero byte in front.
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1 ||
      BN_bn2binpad(value, reinterpret_cast<unsigned char*>(out.data()), 32) !=
          32) {
    std::fprintf(stderr, "EcdsaTestKey: cannot read %s\n", name);
    std::abort();
  }
  BN_free(value);
  return out;
}

}  // namespace

EcdsaTestKey::EcdsaTestKey() : key_(EVP_EC_gen("P-256")) {
  if (key_ == nullptr) {
    std::fprintf(stderr, "EcdsaTestKey: EVP_EC_gen failed\n");
    std::abort();
  }
  x_ = Coordinate(key_, OSSL_PKEY_PARAM_EC_PUB_X);
  y_ = Coordinate(key_, OSSL_PKEY_PARAM_EC_PUB_Y);
}

EcdsaTestKey::~EcdsaTestKey() { EVP_PKEY_free(key_); }

std::string EcdsaTestKey::SignDer(absl::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t size = 0;
  std::string signature;
  if (ctx != nullptr &&
      EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
      EVP_DigestSign(ctx, nullptr, &size,
                     reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) == 1) {
    // The first call gave only an upper bound, since DER integers vary in length. The second sets
    // size to the bytes really written, and the string is cut to that.
    signature.resize(size);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()),
                       &size,
                       reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1) {
      signature.resize(size);
    } else {
      signature.clear();
    }
  }
  EVP_MD_CTX_free(ctx);
  return signature;
}

std::string EcdsaTestKey::TinkPublicKeyset(uint32_t key_id) const {
  return KeysetBytes(key_id,
                     {KeyBytes(kEcdsaPublicTypeUrl,
                               EcdsaPublicKeyBytes(x_, y_, kDer),
                               kAsymmetricPublic, kEnabled, key_id, kTink)});
}

std::string EcdsaTestKey::TinkSignature(uint32_t key_id,
                                        absl::string_view data) const {
  // Id 0x01020304 gives the bytes 01 01 02 03 04. The signature matches a keyset from
  // TinkPublicKeyset only when both use the same id.
  const char prefix[5] = {'\x01', static_cast<char>(key_id >> 24),
                          static_cast<char>(key_id >> 16),
                          static_cast<char>(key_id >> 8),
                          static_cast<char>(key_id)};
  return std::string(prefix, sizeof(prefix)) + SignDer(data);
}

}  // namespace kest::aead::testing
