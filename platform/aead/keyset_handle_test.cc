// Keysets and their primitives against hand-encoded keysets and ciphertexts:
// parsing, validation, generation, serialization, encryption with prefixes,
// and signature verification.
#include "platform/aead/keyset_handle.h"

#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/aead/testing/ecdsa_test_key.h"
#include "platform/aead/testing/wire_bytes.h"

namespace kest::aead {
namespace {

using namespace ::kest::aead::testing;  // NOLINT: wire-format helpers
using ::testing::HasSubstr;

// Checks keyset handles and their primitives against keysets and ciphertexts built byte by byte
// with the wire helpers. AesKey and PublicKey encode single keys, KeysetBytes joins them, and
// ReadOrDie, AeadOf and VerifierOf turn the bytes into handles and primitives, or report a failure
// and return null. The AES-GCM tests come first, then the refusals, split by whether reading or
// making the primitive fails, then the signature tests on a fixture with its own ECDSA key.
std::string Hex(absl::string_view hex) { return absl::HexStringToBytes(hex); }

// The AES-128-GCM case of the original GCM paper: an all-zero key and IV
// encrypt 16 zero bytes without associated data.
const std::string kZeroKey = std::string(16, '\0');
const std::string kZeroIv = std::string(12, '\0');
const std::string kZeroBlock = std::string(16, '\0');
// 16 bytes of ciphertext followed by the 16-byte tag.
const std::string kZeroBlockSealed =
    Hex("0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");

// The prefix and status are plain ints so that tests can also write values that validation
// refuses, such as prefix 9.
std::string AesKey(absl::string_view key, uint32_t id, int prefix,
                   int status = kEnabled) {
  return KeyBytes(kAesGcmTypeUrl, AesGcmKeyBytes(key), kSymmetric, status, id,
                  prefix);
}

// Records a failure without ending the test, as ASSERT macros do not compile in a function that
// returns a value; the caller has to check for null.
std::unique_ptr<const KeysetHandle> ReadOrDie(absl::string_view bytes) {
  absl::StatusOr<std::unique_ptr<const KeysetHandle>> handle =
      KeysetHandle::ReadWithSecret(bytes);
  EXPECT_TRUE(handle.ok()) << handle.status();
  return handle.ok() ? *std::move(handle) : nullptr;
}

// The handle is destroyed on return; the Aead goes on working because it shares the entries.
std::unique_ptr<const Aead> AeadOf(absl::string_view keyset) {
  std::unique_ptr<const KeysetHandle> handle = ReadOrDie(keyset);
  if (handle == nullptr) return nullptr;
  absl::StatusOr<std::unique_ptr<const Aead>> aead = handle->GetAead();
  EXPECT_TRUE(aead.ok()) << aead.status();
  return aead.ok() ? *std::move(aead) : nullptr;
}

TEST(KeysetHandleTest, HandEncodedTinkKeysetDecryptsAndEncryptsGoldenBytes) {
  const std::string keyset =
      KeysetBytes(0x11223344, {AesKey(kZeroKey, 0x11223344, kTink)});
  std::unique_ptr<const Aead> aead = AeadOf(keyset);
  ASSERT_NE(aead, nullptr);
  // 0x01, the big-endian id 0x11223344, the IV, then ciphertext and tag: 5 + 12 + 32 = 49 bytes.
  const std::string golden = Hex("0111223344") + kZeroIv + kZeroBlockSealed;
  absl::StatusOr<ByteBuffer> plaintext = aead->Decrypt(golden, "");
  ASSERT_TRUE(plaintext.ok()) << plaintext.status();
  EXPECT_EQ(plaintext->view(), kZeroBlock);

  // Our own encryption: the same prefix, a fresh IV, and it decrypts.
  absl::StatusOr<ByteBuffer> sealed = aead->Encrypt(kZeroBlock, "ad");
  ASSERT_TRUE(sealed.ok()) << sealed.status();
  ASSERT_EQ(sealed->size(), 5 + 12 + 16 + 16u);
  EXPECT_EQ(sealed->view().substr(0, 5), Hex("0111223344"));
  EXPECT_TRUE(aead->Decrypt(sealed->view(), "ad").ok());

  // The same key and IV give the golden bytes.
  absl::StatusOr<std::unique_ptr<const AesGcm>> cipher = AesGcm::New(kZeroKey);
  ASSERT_TRUE(cipher.ok());
  absl::StatusOr<ByteBuffer> fixed =
      (*cipher)->EncryptWithIv(Hex("0111223344"), kZeroIv, kZeroBlock, "");
  ASSERT_TRUE(fixed.ok());
  EXPECT_EQ(fixed->view(), golden);
}

TEST(KeysetHandleTest, SeveralKeysWithRawAndLegacyPrefixes) {
  const std::string raw_key(16, '\x01');
  const std::string legacy_key(32, '\x02');
  const std::string disabled_key(16, '\x03');
  const std::string keyset = KeysetBytes(
      0x0a0b0c0d, {AesKey(kZeroKey, 0x0a0b0c0d, kTink),
                   AesKey(raw_key, 7, kRaw), AesKey(legacy_key, 8, kLegacy),
                   AesKey(disabled_key, 9, kCrunchy, kDisabled)});
  std::unique_ptr<const KeysetHandle> handle = ReadOrDie(keyset);
  ASSERT_NE(handle, nullptr);
  absl::StatusOr<ByteBuffer> reserialized = handle->SerializeWithSecret();
  ASSERT_TRUE(reserialized.ok());
  // The disabled key has no entry but stays in the keyset message, so it must come back out here
  // too.
  EXPECT_EQ(reserialized->view(), keyset);
  std::unique_ptr<const Aead> aead = AeadOf(keyset);
  ASSERT_NE(aead, nullptr);
  auto sealed_by = [](absl::string_view key, absl::string_view prefix) {
    auto cipher = AesGcm::New(key);
    return std::string((*cipher)->EncryptWithIv(prefix, kZeroIv, "msg", "ad")->view());
  };
  // Traced through Decrypt: 0100000008 matches no entry, so just the RAW key is tried, and its tag
  // check fails. The disabled key has no entry under 0000000009. In the last case the primary
  // matches the prefix but is the wrong key, and the RAW key then reads the five prefix bytes as
  // the start of the IV.
  struct Case {
    const char* name;
    std::string ciphertext;
    bool decrypts;
  } cases[] = {
      {"primary", sealed_by(kZeroKey, Hex("010a0b0c0d")), true},
      {"raw key, no prefix", sealed_by(raw_key, ""), true},
      {"legacy key, 0x00 prefix", sealed_by(legacy_key, Hex("0000000008")), true},
      {"legacy key under a TINK prefix", sealed_by(legacy_key, Hex("0100000008")), false},
      {"disabled key", sealed_by(disabled_key, Hex("0000000009")), false},
      {"raw key behind a prefix", sealed_by(raw_key, Hex("010a0b0c0d")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<ByteBuffer> plaintext = aead->Decrypt(c.ciphertext, "ad");
    EXPECT_EQ(plaintext.ok(), c.decrypts) << plaintext.status();
    if (plaintext.ok()) {
      EXPECT_EQ(plaintext->view(), "msg");
    }
  }
  // Encryption uses the primary.
  absl::StatusOr<ByteBuffer> sealed = aead->Encrypt("x", "");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->view().substr(0, 5), Hex("010a0b0c0d"));
}

// The id and key are random, so they are read back from the generated keyset and put into a
// hand-encoded one for comparison.
TEST(KeysetHandleTest, GeneratedKeysetSerializesAsHandEncoded) {
  absl::StatusOr<std::unique_ptr<const KeysetHandle>> generated =
      KeysetHandle::GenerateAes128Gcm();
  ASSERT_TRUE(generated.ok()) << generated.status();
  const proto::Keyset& keyset = (*generated)->keyset();
  ASSERT_EQ(keyset.key_size(), 1);
  const uint32_t id = keyset.primary_key_id();
  EXPECT_EQ(keyset.key(0).key_id(), id);
  // The key value as the keyset carries it: AesGcmKey {key_value (3)}.
  const std::string& value = keyset.key(0).key_data().value();
  // One tag byte, one length byte and 16 key bytes. The tag 0x1a is field 3 with wire type 2 (3 *
  // 8 + 2 = 26), and 0x10 is the length 16; no version field is written.
  ASSERT_EQ(value.size(), 18u);
  ASSERT_EQ(value.substr(0, 2), Hex("1a10"));
  const std::string key = value.substr(2);

  absl::StatusOr<ByteBuffer> bytes = (*generated)->SerializeWithSecret();
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->view(), KeysetBytes(id, {AesKey(key, id, kTink)}));

  absl::StatusOr<std::unique_ptr<const KeysetHandle>> other =
      KeysetHandle::GenerateAes128Gcm();
  ASSERT_TRUE(other.ok());
  EXPECT_NE((*other)->keyset().key(0).key_data().value(), value);
}

TEST(KeysetHandleTest, RoundTripsAndTampering) {
  absl::StatusOr<std::unique_ptr<const KeysetHandle>> handle =
      KeysetHandle::GenerateAes128Gcm();
  ASSERT_TRUE(handle.ok());
  absl::StatusOr<std::unique_ptr<const Aead>> aead = (*handle)->GetAead();
  ASSERT_TRUE(aead.ok());
  for (const std::string& text : {std::string(), std::string("hello"),
                                  std::string(100000, 'z')}) {
    absl::StatusOr<ByteBuffer> sealed = (*aead)->Encrypt(text, "ad");
    ASSERT_TRUE(sealed.ok());
    // 33 is 5 bytes of prefix, 12 of IV and 16 of tag; GCM ciphertext is as long as the plaintext,
    // so the empty text gives exactly 33 bytes.
    EXPECT_EQ(sealed->size(), text.size() + 33);
    absl::StatusOr<ByteBuffer> opened = (*aead)->Decrypt(sealed->view(), "ad");
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->view(), text);
    EXPECT_FALSE((*aead)->Decrypt(sealed->view(), "other ad").ok());
  }
  // Every bit of prefix, IV, ciphertext and tag is covered.
  absl::StatusOr<ByteBuffer> sealed = (*aead)->Encrypt("abcd", "ad");
  ASSERT_TRUE(sealed.ok());
  const std::string good(sealed->view());
  // 4 bytes of text give 37 bytes, so 296 flips; bit 13, for example, is byte 1 with mask 0x20. A
  // flip in the first five bytes fails because no entry has that prefix and the keyset has no RAW
  // key, a later one because the tag no longer matches.
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::string bad = good;
    bad[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    EXPECT_FALSE((*aead)->Decrypt(bad, "ad").ok()) << "bit " << bit;
  }
  // Up to size 5 Decrypt skips the prefix loop; from 6 to 32 the cipher gets at most 27 bytes,
  // fewer than the 28 of an IV and a tag.
  for (size_t size = 0; size < 33; ++size) {
    EXPECT_FALSE((*aead)->Decrypt(good.substr(0, size), "ad").ok()) << size;
  }
}

TEST(KeysetHandleTest, EncryptionInPiecesMatchesOneUpdate) {
  absl::StatusOr<std::unique_ptr<const AesGcm>> cipher = AesGcm::New(kZeroKey);
  ASSERT_TRUE(cipher.ok());
  const std::string text(1000, 'p');
  const std::string ad(333, 'a');
  const std::string whole(
      (*cipher)->EncryptWithIv("", kZeroIv, text, ad)->view());
  // Neither length is a multiple of 7 or of the 16-byte AES block: 1000 = 142 * 7 + 6 and 333 = 47
  // * 7 + 4. Cutting by 7 thus leaves a short last piece and pieces that straddle blocks.
  SetAesGcmUpdatePieceSizeForTesting(7);
  const std::string pieces(
      (*cipher)->EncryptWithIv("", kZeroIv, text, ad)->view());
  absl::StatusOr<ByteBuffer> opened = (*cipher)->Decrypt(whole, ad);
  // Set back before the ASSERT below, which could otherwise leave the test with the small size
  // still in force for later ones.
  SetAesGcmUpdatePieceSizeForTesting(0);
  EXPECT_EQ(pieces, whole);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->view(), text);
}

// The message is a fragment to be found in the status text. Two tests use the struct: in the first
// the status comes from reading, in the second from GetAead.
struct InvalidKeysetCase {
  const char* name;
  std::string keyset;
  absl::StatusCode code;
  const char* message;
};

TEST(KeysetHandleTest, RefusesInvalidKeysets) {
  const std::string key = AesKey(kZeroKey, 5, kTink);
  // The disabled-primary case adds the enabled key 6 so that the "no enabled key" refusal does not
  // apply. The no-primary case names id 4 while its key has id 5, and the last case lists one key
  // twice so that both match the primary id.
  const InvalidKeysetCase cases[] = {
      {"not a keyset", "\xff\xff", absl::StatusCode::kInvalidArgument, "parse"},
      {"empty", "", absl::StatusCode::kInvalidArgument, "no keys"},
      {"no key data", KeysetBytes(5, {VarintField(2, 1) + VarintField(3, 5) + VarintField(4, 1)}),
       absl::StatusCode::kInvalidArgument, "no key data"},
      {"unknown prefix", KeysetBytes(5, {AesKey(kZeroKey, 5, 0)}),
       absl::StatusCode::kInvalidArgument, "prefix"},
      {"prefix out of range", KeysetBytes(5, {AesKey(kZeroKey, 5, 9)}),
       absl::StatusCode::kInvalidArgument, "prefix"},
      {"unknown status", KeysetBytes(5, {AesKey(kZeroKey, 5, kTink, 0)}),
       absl::StatusCode::kInvalidArgument, "status"},
      {"no enabled key", KeysetBytes(5, {AesKey(kZeroKey, 5, kTink, kDisabled)}),
       absl::StatusCode::kInvalidArgument, "no enabled key"},
      {"disabled primary",
       KeysetBytes(5, {AesKey(kZeroKey, 5, kTink, kDisabled), AesKey(kZeroKey, 6, kTink)}),
       absl::StatusCode::kInvalidArgument, "no enabled primary"},
      {"no primary", KeysetBytes(4, {key}), absl::StatusCode::kInvalidArgument,
       "no enabled primary"},
      {"two primaries", KeysetBytes(5, {key, key}),
       absl::StatusCode::kInvalidArgument, "several primary"},
  };
  for (const InvalidKeysetCase& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::unique_ptr<const KeysetHandle>> handle =
        KeysetHandle::ReadWithSecret(c.keyset);
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.status().code(), c.code);
    EXPECT_THAT(handle.status().message(), HasSubstr(c.message));
  }
}

// Such a keyset reads without error, since MakeKeyEntry stores the failure in the entry; GetAead
// then returns that status.
TEST(KeysetHandleTest, RefusesUnsupportedKeysWhenThePrimitiveIsMade) {
  // 24 bytes is a valid AES key size (AES-192) but not one accepted here. In the last case 0x1a
  // announces field 3 and 0x20 a length of 32 bytes, but nothing follows, so the key message is
  // cut short while the keyset around it still parses.
  const InvalidKeysetCase cases[] = {
      {"other key type",
       KeysetBytes(5, {KeyBytes("type.googleapis.com/google.crypto.tink.AesEaxKey",
                                AesGcmKeyBytes(kZeroKey), kSymmetric, kEnabled, 5, kTink)}),
       absl::StatusCode::kNotFound, "not supported"},
      {"24-byte key", KeysetBytes(5, {AesKey(std::string(24, 'k'), 5, kTink)}),
       absl::StatusCode::kInvalidArgument, "16 or 32"},
      {"version 1",
       KeysetBytes(5, {KeyBytes(kAesGcmTypeUrl, VarintField(1, 1) + AesGcmKeyBytes(kZeroKey),
                                kSymmetric, kEnabled, 5, kTink)}),
       absl::StatusCode::kInvalidArgument, "version"},
      {"key value does not parse",
       KeysetBytes(5, {KeyBytes(kAesGcmTypeUrl, "\x1a\x20", kSymmetric, kEnabled, 5, kTink)}),
       absl::StatusCode::kInvalidArgument, "parse"},
  };
  for (const InvalidKeysetCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<const KeysetHandle> handle = ReadOrDie(c.keyset);
    ASSERT_NE(handle, nullptr);
    absl::StatusOr<std::unique_ptr<const Aead>> aead = handle->GetAead();
    ASSERT_FALSE(aead.ok());
    EXPECT_EQ(aead.status().code(), c.code);
    EXPECT_THAT(aead.status().message(), HasSubstr(c.message));
  }
  // A disabled key of any type is never used, so never refused.
  EXPECT_NE(AeadOf(KeysetBytes(5, {AesKey(kZeroKey, 5, kTink),
                                   AesKey(std::string(24, 'k'), 6, kTink, kDisabled)})),
            nullptr);
}

// GoogleTest makes a new fixture object for each test. The keys are published from key_ and the
// signatures made with it, so a refusal comes from the prefix, encoding, data or key fields, not
// from a foreign signer.
class PublicKeysetTest : public ::testing::Test {
 protected:
  std::string PublicKey(uint32_t id, int prefix, int encoding = kDer,
                        int status = kEnabled) const {
    return KeyBytes(kEcdsaPublicTypeUrl,
                    EcdsaPublicKeyBytes(key_.x(), key_.y(), encoding),
                    kAsymmetricPublic, status, id, prefix);
  }
  // Reads through ReadNoSecret, so it also shows that public keysets pass the secret check. The
  // handle is gone on return and the verifier lives on the shared entries.
  std::unique_ptr<const PublicKeyVerify> VerifierOf(absl::string_view keyset) {
    absl::StatusOr<std::unique_ptr<const KeysetHandle>> handle =
        KeysetHandle::ReadNoSecret(keyset);
    EXPECT_TRUE(handle.ok()) << handle.status();
    if (!handle.ok()) return nullptr;
    absl::StatusOr<std::unique_ptr<const PublicKeyVerify>> verify =
        (*handle)->GetPublicKeyVerify();
    EXPECT_TRUE(verify.ok()) << verify.status();
    return verify.ok() ? *std::move(verify) : nullptr;
  }

  EcdsaTestKey key_;
};

TEST_F(PublicKeysetTest, VerifiesByPrefix) {
  // TINK primary, a LEGACY key and a RAW key, all the same point.
  std::unique_ptr<const PublicKeyVerify> verify = VerifierOf(KeysetBytes(
      0x01020304, {PublicKey(0x01020304, kTink), PublicKey(0x55, kLegacy),
                   PublicKey(0x66, kRaw)}));
  ASSERT_NE(verify, nullptr);
  const std::string data = "manifest bytes";
  const std::string der = key_.SignDer(data);
  // A LEGACY key verifies over the data with one zero byte appended, so it needs a signature of
  // its own.
  const std::string legacy_der = key_.SignDer(data + std::string(1, '\0'));
  // A bare DER signature starts with 0x30, the sequence tag, so it matches neither prefix and
  // reaches the RAW key. With the unknown id 0x01020305 no prefix matches either, but there the
  // RAW key sees the five extra bytes as part of the signature and refuses it.
  struct Case {
    const char* name;
    std::string signature;
    bool valid;
  } cases[] = {
      {"tink prefix", Hex("0101020304") + der, true},
      {"raw", der, true},
      {"legacy over data and a zero byte", Hex("0000000055") + legacy_der, true},
      {"legacy over the data alone", Hex("0000000055") + der, false},
      {"unknown key id", Hex("0101020305") + der, false},
      {"trailing byte", Hex("0101020304") + der + "x", false},
      {"too short", Hex("0101020304"), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify->Verify(c.signature, data).ok(), c.valid);
  }
  EXPECT_FALSE(verify->Verify(Hex("0101020304") + der, "other data").ok());
}

// The primary id 0 names no key in this keyset. Reading allows that here, unlike for the AES
// keysets above, and verification needs no primary.
TEST_F(PublicKeysetTest, PublicKeysetWithoutPrimaryAndGoldenBytes) {
  // Parsed from bytes written by hand, with a 33-byte x coordinate.
  const std::string keyset = KeysetBytes(
      0, {KeyBytes(kEcdsaPublicTypeUrl,
                   EcdsaPublicKeyBytes(std::string(1, '\0') + key_.x(), key_.y(), kDer),
                   kAsymmetricPublic, kEnabled, 0x77, kTink)});
  absl::StatusOr<std::unique_ptr<const KeysetHandle>> handle =
      KeysetHandle::ReadNoSecret(keyset);
  ASSERT_TRUE(handle.ok()) << handle.status();
  std::string reserialized;
  ASSERT_TRUE((*handle)->keyset().SerializeToString(&reserialized));
  // The leading zero of x must survive: making the verifier does not rewrite the coordinate in the
  // keyset.
  EXPECT_EQ(reserialized, keyset);
  absl::StatusOr<std::unique_ptr<const PublicKeyVerify>> verify =
      (*handle)->GetPublicKeyVerify();
  ASSERT_TRUE(verify.ok()) << verify.status();
  EXPECT_TRUE((*verify)->Verify(Hex("0100000077") + key_.SignDer("d"), "d").ok());
}

TEST_F(PublicKeysetTest, RefusesSecretMaterialAndBadKeys) {
  // Where read_code is an error, primitive_code is not looked at. The off-curve point passes x for
  // y as well. A 33rd coordinate byte is accepted when it is a leading zero, so 0x01 in front is
  // refused. P-384 is reported as unimplemented, not as invalid.
  struct Case {
    const char* name;
    std::string keyset;
    absl::StatusCode read_code;  // kOk when reading succeeds
    absl::StatusCode primitive_code;
  } cases[] = {
      {"symmetric key", KeysetBytes(5, {AesKey(kZeroKey, 5, kTink)}),
       absl::StatusCode::kFailedPrecondition, absl::StatusCode::kOk},
      {"private key",
       KeysetBytes(5, {KeyBytes("type.googleapis.com/google.crypto.tink.EcdsaPrivateKey",
                                "", kAsymmetricPrivate, kEnabled, 5, kTink)}),
       absl::StatusCode::kFailedPrecondition, absl::StatusCode::kOk},
      {"unknown material",
       KeysetBytes(5, {KeyBytes(kEcdsaPublicTypeUrl, "", 0, kEnabled, 5, kTink)}),
       absl::StatusCode::kFailedPrecondition, absl::StatusCode::kOk},
      {"point off the curve",
       KeysetBytes(5, {KeyBytes(kEcdsaPublicTypeUrl,
                                EcdsaPublicKeyBytes(key_.x(), key_.x(), kDer),
                                kAsymmetricPublic, kEnabled, 5, kTink)}),
       absl::StatusCode::kOk, absl::StatusCode::kInvalidArgument},
      {"33-byte coordinate without a leading zero",
       KeysetBytes(5, {KeyBytes(kEcdsaPublicTypeUrl,
                                EcdsaPublicKeyBytes("\x01" + key_.x(), key_.y(), kDer),
                                kAsymmetricPublic, kEnabled, 5, kTink)}),
       absl::StatusCode::kOk, absl::StatusCode::kInvalidArgument},
      {"P-384",
       KeysetBytes(5, {KeyBytes(kEcdsaPublicTypeUrl,
                                EcdsaPublicKeyBytes(key_.x(), key_.y(), kDer, 3, 3),
                                kAsymmetricPublic, kEnabled, 5, kTink)}),
       absl::StatusCode::kOk, absl::StatusCode::kUnimplemented},
      {"unknown encoding",
       KeysetBytes(5, {KeyBytes(kEcdsaPublicTypeUrl,
                                EcdsaPublicKeyBytes(key_.x(), key_.y(), 0),
                                kAsymmetricPublic, kEnabled, 5, kTink)}),
       absl::StatusCode::kOk, absl::StatusCode::kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<std::unique_ptr<const KeysetHandle>> handle =
        KeysetHandle::ReadNoSecret(c.keyset);
    EXPECT_EQ(handle.status().code(), c.read_code) << handle.status();
    if (!handle.ok()) continue;
    EXPECT_EQ((*handle)->GetPublicKeyVerify().status().code(), c.primitive_code);
  }
  // A public keyset gives no AEAD.
  absl::StatusOr<std::unique_ptr<const KeysetHandle>> handle =
      KeysetHandle::ReadNoSecret(KeysetBytes(5, {PublicKey(5, kTink)}));
  ASSERT_TRUE(handle.ok());
  // The ECDSA entry itself is usable, so GetAead gets past its status check and stops at the null
  // cipher.
  EXPECT_FALSE((*handle)->GetAead().ok());
}

// P1363 encoding is r and s at fixed width, 32 bytes each for P-256, where DER wraps them as
// integers. The key is RAW, so no prefix is involved, and the signature covers the same data: the
// encoding alone makes it fail.
TEST_F(PublicKeysetTest, P1363Signatures) {
  std::unique_ptr<const PublicKeyVerify> verify =
      VerifierOf(KeysetBytes(5, {PublicKey(5, kRaw, kP1363)}));
  ASSERT_NE(verify, nullptr);
  const std::string der = key_.SignDer("data");
  EXPECT_FALSE(verify->Verify(der, "data").ok());
}

}  // namespace
}  // namespace kest::aead
