// security::SHA256 against published digests, and its contract checks.
#include "integrity/security/sha256.h"

#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace {

// Checks a streaming hasher by comparing the lowercase hex of its digests with fixed strings. Two
// small helpers convert between byte spans and text, so plain literals serve as input and as
// expectation. The tests vary how a message is split, then how state moves between objects, and
// finally pin the calls that abort once a digest has been taken.
std::string Hex(absl::Span<const uint8_t> digest) {
  return absl::BytesToHexString(absl::string_view(
      reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The span only borrows the characters, so the text must outlive every use of it.
absl::Span<const uint8_t> Bytes(absl::string_view text) {
  return absl::MakeConstSpan(reinterpret_cast<const uint8_t*>(text.data()),
                             text.size());
}

TEST(Sha256Test, PublishedDigestsInPieces) {
  struct Case {
    std::string message;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    security::SHA256 whole;
    whole.Update(Bytes(c.message));
    EXPECT_EQ(Hex(whole.Digest()), c.hex);
    EXPECT_EQ(Hex(whole.Digest()), c.hex);  // a second call, same bytes
    security::SHA256 pieces;
    // 777 is not a multiple of SHA-256's 64-byte block, so pieces straddle block boundaries. The
    // million-byte message becomes 1287 full pieces and one last byte; the empty message never
    // enters the loop.
    for (size_t i = 0; i < c.message.size(); i += 777) {
      pieces.Update(Bytes(absl::string_view(c.message).substr(i, 777)));
    }
    EXPECT_EQ(Hex(pieces.Digest()), c.hex);
  }
}

TEST(Sha256Test, ResetCloneCopyAndConstants) {
  security::SHA256 hasher;
  hasher.Update(Bytes("ab"));
  std::unique_ptr<security::HashFunction> clone = hasher.Clone();
  clone->Update(Bytes("c"));
  EXPECT_EQ(Hex(clone->Digest()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  security::SHA256 copy;
  // Taken after the clone received its "c": state shared with the clone would make the copy hash
  // "abcc".
  copy.CopyFrom(hasher);
  copy.Update(Bytes("c"));
  EXPECT_EQ(Hex(copy.Digest()), Hex(clone->Digest()));
  hasher.Digest();
  hasher.Reset();
  EXPECT_EQ(Hex(hasher.Digest()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hasher.DigestSize(), 32u);
  // Compares addresses, not values: both objects must refer to the same size constant.
  EXPECT_EQ(&hasher.DigestSizeRef(), &copy.DigestSizeRef());
  EXPECT_EQ(hasher.DigestSizeRef(), 32u);
  EXPECT_EQ(hasher.Name(), "SHA256");
}

TEST(Sha256DeathTest, UpdateOrCloneAfterDigestStops) {
  EXPECT_DEATH(
      {
        security::SHA256 hasher;
        hasher.Digest();
        hasher.Update(Bytes("x"));
      },
      "Calling Update on a MerkleDamgaard hash function after finalization");
  EXPECT_DEATH(
      {
        security::SHA256 hasher;
        hasher.Digest();
        hasher.Clone();
      },
      "!h_->finalized\\(\\)");
}

}  // namespace
