// The manifest verification steps over real files, with a signature check
// against a key pair made for the test.
#include "integrity/manifest/yorin_manifest_verifier.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "integrity/manifest/signature_verifier.h"
#include "integrity/proto/yorin_manifest.pb.h"
#include "platform/aead/testing/ecdsa_test_key.h"
#include "platform/win32/testing/temp_folder.h"

namespace kest::desktop::libraries::quvo_manifest {
namespace {

using ::kest::aead::testing::EcdsaTestKey;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ErrorCode = proto::YorinManifestDataError;

// The keyset and the signatures must carry the same id; the "other key id" case signs with kKeyId
// + 1 and has to fail.
constexpr uint32_t kKeyId = 0x2a2b2c2d;

// Takes over the buffer and releases it with free, to match the malloc in Serialize, so each
// result can be parsed only once. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
proto::YorinManifestVerificationResult Parse(SerializedData data) {
  proto::YorinManifestVerificationResult result;
  EXPECT_NE(data.data, nullptr);
  // The host reads a 32-bit length, so the upper half of the 64-bit field has to be zero.
  EXPECT_LT(data.length, uint64_t{1} << 32);
  EXPECT_TRUE(result.ParseFromArray(data.data, static_cast<int>(data.length)));
  std::free(data.data);
  return result;
}

// Fixture with a temporary folder and a fresh key pair whose public half is loaded through
// LoadPublicKeysetFromBase64. The tests therefore run the real signature check without touching
// the built-in keyset flag or its once-per-process cache.
class ManifestVerifierTest : public win32::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    auto keyset = LoadPublicKeysetFromBase64(
        absl::Base64Escape(key_.TinkPublicKeyset(kKeyId)));
    ASSERT_TRUE(keyset.ok()) << keyset.status();
    keyset_ = *std::move(keyset);
  }

  // The temporary stream closes at the end of its statement, so the bytes are on disk before the
  // path is returned. Writing the same name again replaces the old content, which the loops below
  // rely on.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.Child(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Writes the manifest and its signature, then verifies them.
  proto::YorinManifestVerificationResult VerifySigned(
      const std::string& manifest, const std::string& signed_bytes) {
    // The manifest written and the bytes signed are separate arguments, so a caller can make them
    // differ.
    const std::string m = Write("manifest.pb", manifest);
    const std::string s = Write("manifest.sig", key_.TinkSignature(kKeyId, signed_bytes));
    return Verify(m.c_str(), s.c_str());
  }

  proto::YorinManifestVerificationResult Verify(const char* manifest,
                                                const char* signature) {
    // VerifyYorinManifest takes a non-owning reference to the lambda. That is enough here, since
    // the temporary lives until the whole expression, including Parse, is done.
    return Parse(VerifyYorinManifest(
        manifest, signature, [this](absl::string_view m, absl::string_view s) {
          return VerifySignature(m, s, keyset_.get());
        }));
  }

  EcdsaTestKey key_;
  std::unique_ptr<const kest::aead::KeysetHandle> keyset_;
};

// The first entry sets a size and a checksum that the result does not carry; the second sets only
// its path, to show how a missing hash comes out.
std::string TwoEntryManifest() {
  cordavin::packaging::format::proto::download::YorinManifest manifest;
  auto* a = manifest.add_manifest_entry();
  a->set_file_path("bin/game.exe");
  a->set_uncompressed_size(1234);
  a->set_crc32c(99);
  a->set_sha256_hash("aGFzaA==");
  manifest.add_manifest_entry()->set_file_path("data/no_hash.pak");
  return manifest.SerializeAsString();
}

TEST_F(ManifestVerifierTest, ReturnsTheFileListOfASignedManifest) {
  const std::string manifest = TwoEntryManifest();
  proto::YorinManifestVerificationResult result = VerifySigned(manifest, manifest);
  ASSERT_TRUE(result.has_manifest_info()) << result.DebugString();
  const auto& entries = result.manifest_info().file_entries();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].relative_file_path(), "bin/game.exe");
  // The hash text is passed through as it stands; verification neither decodes it nor compares it
  // with a file.
  EXPECT_EQ(entries[0].sha256_hash(), "aGFzaA==");
  EXPECT_EQ(entries[1].relative_file_path(), "data/no_hash.pak");
  EXPECT_TRUE(entries[1].has_sha256_hash());
  // The entry without a hash still carries both fields.
  EXPECT_THAT(result.manifest_info().SerializeAsString(),
              HasSubstr(std::string("\x12\x00", 2)));

  // An empty manifest signed over zero bytes.
  result = VerifySigned("", "");
  // Zero bytes parse as a manifest without entries, and that must be told apart from a result with
  // nothing set.
  EXPECT_TRUE(result.has_manifest_info());
  EXPECT_EQ(result.manifest_info().file_entries_size(), 0);
}

TEST_F(ManifestVerifierTest, EachFailureHasItsCode) {
  const std::string manifest = TwoEntryManifest();
  const std::string good_manifest = Write("good.pb", manifest);
  const std::string good_signature =
      Write("good.sig", key_.TinkSignature(kKeyId, manifest));
  const std::string missing = folder_.Child("missing");
  const std::string unreadable = Write("unreadable.pb", manifest);
  // With mode 0 the file still exists for PathExists, but opening it fails, so the expected code
  // is FILE_READ_ERROR and not MANIFEST_FILE_NOT_FOUND.
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  const bool root = geteuid() == 0;  // root reads a file of mode 0

  // The paths are raw pointers so that a case can pass null; the strings behind them must outlive
  // the loop.
  struct Case {
    const char* name;
    const char* manifest;
    const char* signature;
    ErrorCode::ErrorCode code;
    std::string message;
  } cases[] = {
      {"both missing", missing.c_str(), missing.c_str(),
       ErrorCode::MANIFEST_FILE_NOT_FOUND, "Manifest file not found: " + missing},
      {"null manifest path", nullptr, good_signature.c_str(),
       ErrorCode::MANIFEST_FILE_NOT_FOUND, "Manifest file not found: "},
      {"signature missing", good_manifest.c_str(), missing.c_str(),
       ErrorCode::SIGNATURE_FILE_NOT_FOUND, "Signature file not found: " + missing},
      {"null signature path", good_manifest.c_str(), nullptr,
       ErrorCode::SIGNATURE_FILE_NOT_FOUND, "Signature file not found: "},
      {"manifest is a folder", folder_.path().c_str(), good_signature.c_str(),
       ErrorCode::FILE_READ_ERROR,
       "Cannot open file " + folder_.path() + ": Is a directory"},
      {"signature is a folder", good_manifest.c_str(), folder_.path().c_str(),
       ErrorCode::FILE_READ_ERROR,
       "Cannot open file " + folder_.path() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::YorinManifestVerificationResult result = Verify(c.manifest, c.signature);
    ASSERT_TRUE(result.has_error());
    EXPECT_EQ(result.error().error_code(), c.code);
    EXPECT_EQ(result.error().message(), c.message);
  }
  if (!root) {
    proto::YorinManifestVerificationResult result =
        Verify(unreadable.c_str(), good_signature.c_str());
    EXPECT_EQ(result.error().error_code(), ErrorCode::FILE_READ_ERROR);
    EXPECT_THAT(result.error().message(), StartsWith("Cannot open file "));
  }
}

TEST_F(ManifestVerifierTest, SignatureAndParseFailures) {
  const std::string manifest = TwoEntryManifest();
  std::string changed = manifest;
  // The last byte is the final "k" of "data/no_hash.pak" (0x6b), which becomes "j" (0x6a). The
  // message keeps its structure, so only the signature check can notice the change.
  changed[changed.size() - 1] ^= 1;  // still parses
  // Signs under the same key id as the fixture's key, so the failure comes from the key itself and
  // not from an id that does not match.
  EcdsaTestKey other_key;
  std::string bad_utf8;
  {
    cordavin::packaging::format::proto::download::YorinManifest m;
    m.add_manifest_entry()->set_file_path("ok");
    bad_utf8 = m.SerializeAsString();
    // Turns the path "ok" into "o" followed by 0xff, a byte that never occurs in UTF-8. The
    // lengths stay right, so the parse fails on the text and not on the framing.
    bad_utf8.back() = '\xff';
  }
  // The parse cases are signed over their own broken bytes; otherwise they would stop at
  // SIGNATURE_INVALID and never reach the parser. The strings are held by value because Write
  // needs the contents, not a path.
  struct Case {
    const char* name;
    std::string manifest;
    std::string signature;
    ErrorCode::ErrorCode code;
  } cases[] = {
      {"changed after signing", changed, key_.TinkSignature(kKeyId, manifest),
       ErrorCode::SIGNATURE_INVALID},
      {"other key id", manifest, key_.TinkSignature(kKeyId + 1, manifest),
       ErrorCode::SIGNATURE_INVALID},
      {"other key", manifest, other_key.TinkSignature(kKeyId, manifest),
       ErrorCode::SIGNATURE_INVALID},
      {"truncated manifest", manifest.substr(0, 10),
       key_.TinkSignature(kKeyId, manifest), ErrorCode::SIGNATURE_INVALID},
      {"empty signature", manifest, "", ErrorCode::SIGNATURE_INVALID},
      {"invalid UTF-8, signed", bad_utf8, key_.TinkSignature(kKeyId, bad_utf8),
       ErrorCode::MANIFEST_PARSE_ERROR},
      {"not a manifest, signed", "\xff\xff", key_.TinkSignature(kKeyId, "\xff\xff"),
       ErrorCode::MANIFEST_PARSE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = Write("m.pb", c.manifest);
    const std::string s = Write("m.sig", c.signature);
    proto::YorinManifestVerificationResult result = Verify(m.c_str(), s.c_str());
    ASSERT_TRUE(result.has_error());
    EXPECT_EQ(result.error().error_code(), c.code);
    // Only the parse error has a fixed text in VerifyYorinManifest. The messages of signature
    // failures come from the signature check, so just their code is compared.
    if (c.code == ErrorCode::MANIFEST_PARSE_ERROR) {
      EXPECT_EQ(result.error().message(), "Failed to parse YorinManifest proto.");
    }
  }
}

TEST(SignatureVerifierTest, KeysetLoadingAndNullHandle) {
  // The null check comes before any use of the data or signature, so placeholder texts are enough.
  EXPECT_EQ(VerifySignature("d", "s", nullptr),
            absl::InvalidArgumentError("KeysetHandle cannot be null"));
  // The "!" is outside the base64 alphabet, so this fails in the unescape step, before any keyset
  // is read.
  EXPECT_EQ(LoadPublicKeysetFromBase64("not base64!").status(),
            absl::InternalError("Failed to base64 unescape public key."));
  EXPECT_FALSE(LoadPublicKeysetFromBase64("").ok());
  // A keyset with secret material is refused.
  const std::string secret = absl::Base64Escape(
      absl::HexStringToBytes("0801") + std::string("\x12\x06\x0a\x02\x18\x01\x10\x01", 8));
  EXPECT_FALSE(LoadPublicKeysetFromBase64(secret).ok());
}

}  // namespace
}  // namespace kest::desktop::libraries::quvo_manifest
