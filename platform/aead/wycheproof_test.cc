// The public Wycheproof vectors: AES-GCM with 128- and 256-bit keys and
// 12-byte IVs, and ECDSA P-256 with SHA-256 in DER and P1363 form. Every
// valid case must pass and every invalid case must be refused.
#include <fstream>
#include <sstream>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/util/json_util.h"
#include "gtest/gtest.h"
#include "platform/aead/aes_gcm.h"
#include "platform/aead/ecdsa_p256_verifier.h"
#include "platform/aead/testing/wycheproof.pb.h"

namespace kest::aead {
namespace {

using ::kest::aead::testing::WycheproofFile;
using ::kest::aead::testing::WycheproofGroup;
using ::kest::aead::testing::WycheproofTest;

// Runs published test vectors through the AES-GCM cipher and the ECDSA verifier and compares each
// outcome with the vector's own verdict. ReadVectors parses a JSON file into a message, Bytes
// turns its hex fields into raw bytes, and each run walks groups and then cases. A Tally counts
// the valid and invalid cases met, so that a run which exercised none of either kind fails instead
// of passing silently.
WycheproofFile ReadVectors(const std::string& name) {
  std::ifstream in(absl::StrCat(KEST_WYCHEPROOF_DIR, "/", name));
  std::stringstream text;
  text << in.rdbuf();
  WycheproofFile vectors;
  google::protobuf::util::JsonParseOptions options;
  // Without this, a JSON field that the message does not declare would fail the whole parse.
  options.ignore_unknown_fields = true;
  // A fatal assertion cannot be used in a function that returns a value, so the test goes on after
  // a failed parse with whatever was read; the tally checks then also fail if that is nothing.
  EXPECT_TRUE(
      google::protobuf::util::JsonStringToMessage(text.str(), &vectors, options).ok())
      << name;
  return vectors;
}

std::string Bytes(const std::string& hex) { return absl::HexStringToBytes(hex); }

struct Tally {
  int valid = 0;
  int invalid = 0;
};

TEST(WycheproofTest, AesGcm) {
  const WycheproofFile vectors = ReadVectors("aes_gcm_test.json");
  Tally tally;
  for (const WycheproofGroup& group : vectors.test_groups()) {
    // Sizes are in bits: 96 is the 12-byte IV and 128 the 16-byte tag. Groups of other sizes are
    // skipped and do not enter the tally.
    if (group.iv_size() != 96 || group.tag_size() != 128 ||
        (group.key_size() != 128 && group.key_size() != 256)) {
      continue;
    }
    for (const WycheproofTest& test : group.tests()) {
      SCOPED_TRACE(absl::StrCat("tcId ", test.tc_id()));
      const bool valid = test.result() == "valid";
      auto cipher = AesGcm::New(Bytes(test.key()));
      ASSERT_TRUE(cipher.ok());
      const std::string iv = Bytes(test.iv());
      // Decrypt takes one buffer laid out as IV, ciphertext, tag, while the vectors hold the three
      // apart.
      const std::string sealed = Bytes(test.ct()) + Bytes(test.tag());
      absl::StatusOr<ByteBuffer> opened =
          (*cipher)->Decrypt(iv + sealed, Bytes(test.aad()));
      if (valid) {
        ++tally.valid;
        ASSERT_TRUE(opened.ok()) << opened.status();
        EXPECT_EQ(opened->view(), Bytes(test.msg()));
        // GCM is deterministic once key, IV, plaintext and associated data are fixed, so
        // encrypting must reproduce the vector byte for byte.
        absl::StatusOr<ByteBuffer> encrypted = (*cipher)->EncryptWithIv(
            "", iv, Bytes(test.msg()), Bytes(test.aad()));
        ASSERT_TRUE(encrypted.ok());
        EXPECT_EQ(encrypted->view(), iv + sealed);
      } else {
        ++tally.invalid;
        EXPECT_FALSE(opened.ok());
      }
    }
  }
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

// Returns void because the ASSERT macros leave the function with a plain return; that also skips
// the remaining groups and the tally checks.
void RunEcdsa(const std::string& file, EcdsaP256Verifier::Encoding encoding) {
  const WycheproofFile vectors = ReadVectors(file);
  Tally tally;
  for (const WycheproofGroup& group : vectors.test_groups()) {
    // wy is often written with a leading zero byte: the 33-byte form.
    auto verifier = EcdsaP256Verifier::New(Bytes(group.public_key().wx()),
                                           Bytes(group.public_key().wy()), encoding);
    ASSERT_TRUE(verifier.ok()) << verifier.status();
    for (const WycheproofTest& test : group.tests()) {
      SCOPED_TRACE(absl::StrCat(file, " tcId ", test.tc_id()));
      const std::string& result = test.result();
      const absl::Status status =
          (*verifier)->Verify(Bytes(test.sig()), Bytes(test.msg()));
      if (result == "valid") {
        ++tally.valid;
        EXPECT_TRUE(status.ok()) << status;
      } else {
        // A verdict other than these two stops the run, so a third kind of result cannot be
        // counted as a refusal.
        ASSERT_EQ(result, "invalid");
        ++tally.invalid;
        EXPECT_FALSE(status.ok());
      }
    }
  }
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

TEST(WycheproofTest, EcdsaP256Sha256Der) {
  RunEcdsa("ecdsa_secp256r1_sha256_test.json", EcdsaP256Verifier::Encoding::kDer);
}

TEST(WycheproofTest, EcdsaP256Sha256P1363) {
  RunEcdsa("ecdsa_secp256r1_sha256_p1363_test.json",
           EcdsaP256Verifier::Encoding::kIeeeP1363);
}

}  // namespace
}  // namespace kest::aead
