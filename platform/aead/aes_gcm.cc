// AesGcm over EVP. OpenSSL's update calls take an int length, so every input
// is fed in pieces and inputs of 2 GiB and more are processed whole.
#include "platform/aead/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace kest::aead {
namespace {

// The largest piece given to one update call; tests make it small.
std::atomic<size_t> g_max_piece{size_t{1} << 30};

// Frees the context on every return path, early errors included; EVP_CIPHER_CTX_free also clears
// the key material held in it.
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Fetched once: an implicit fetch on every initialisation costs a lookup.
const EVP_CIPHER* CipherForKeySize(size_t key_size) {
  // The first call fetches both ciphers, whichever size it asks for, and the results stay for the
  // life of the process. A failed fetch is remembered as null, which New turns into an error
  // before any AesGcm exists.
  static const EVP_CIPHER* const aes128 =
      EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static const EVP_CIPHER* const aes256 =
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  // Every size but 16 selects AES-256, so callers must pass only the sizes that New admits.
  return key_size == 16 ? aes128 : aes256;
}

absl::Status OpenSslError(absl::string_view what) {
  return absl::InternalError(absl::StrCat("OpenSSL ", what, " failed"));
}

// Feeds `in` to the context in pieces; `out` (null for associated data)
// receives as many bytes as it reads, which GCM writes at once.
bool UpdateInPieces(EVP_CIPHER_CTX* ctx, bool encrypt, unsigned char* out,
                    absl::string_view in) {
  const auto* next = reinterpret_cast<const unsigned char*>(in.data());
  size_t left = in.size();
  // Read once, so a change of the setting during the call does not alter its piece size.
  const size_t max_piece = g_max_piece.load(std::memory_order_relaxed);
  // Empty input makes no update call and succeeds. At the default limit, 2.5 GiB goes in as 1 GiB,
  // 1 GiB and 0.5 GiB, each of which fits an int.
  while (left > 0) {
    const size_t piece = std::min(left, max_piece);
    int written = 0;
    const int ok =
        encrypt ? EVP_EncryptUpdate(ctx, out, &written, next,
                                    static_cast<int>(piece))
                : EVP_DecryptUpdate(ctx, out, &written, next,
                                    static_cast<int>(piece));
    if (ok != 1) return false;
    // For associated data `out` stays null in every round, and only the input pointer moves. For
    // text, the count is checked before `out` advances, since the next piece must land right
    // behind this one.
    if (out != nullptr) {
      if (static_cast<size_t>(written) != piece) return false;
      out += piece;
    }
    next += piece;
    left -= piece;
  }
  return true;
}

}  // namespace

void SetAesGcmUpdatePieceSizeForTesting(size_t size) {
  // A stored 0 would make each piece 0 bytes long and the loop in UpdateInPieces endless, so 0
  // selects the default instead. Relaxed order suffices because no other data depends on this
  // value.
  g_max_piece.store(size == 0 ? size_t{1} << 30 : size,
                    std::memory_order_relaxed);
}

absl::StatusOr<std::unique_ptr<const AesGcm>> AesGcm::New(
    absl::string_view key) {
  if (key.size() != 16 && key.size() != 32) {
    return absl::InvalidArgumentError(absl::StrCat(
        "AES-GCM key must be 16 or 32 bytes, got ", key.size()));
  }
  // Checked here so that the encrypting and decrypting methods can use the cached cipher without
  // testing it again.
  if (CipherForKeySize(key.size()) == nullptr) {
    return OpenSslError("AES-GCM cipher fetch");
  }
  return std::unique_ptr<const AesGcm>(new AesGcm(key));
}

// The copy is bounded only by the size check in New, the one caller; a longer key would overrun
// key_.
AesGcm::AesGcm(absl::string_view key) : key_size_(key.size()) {
  std::memcpy(key_, key.data(), key_size_);
}

// OPENSSL_cleanse is used because a plain memset on a dying object may be optimised away. It
// covers all 32 bytes, also for a 16-byte key.
AesGcm::~AesGcm() { OPENSSL_cleanse(key_, sizeof(key_)); }

absl::StatusOr<ByteBuffer> AesGcm::Encrypt(
    absl::string_view prefix, absl::string_view plaintext,
    absl::string_view associated_data) const {
  unsigned char iv[kIvSize];
  if (RAND_bytes(iv, sizeof(iv)) != 1) return OpenSslError("RAND_bytes");
  return EncryptWithIv(
      prefix, absl::string_view(reinterpret_cast<char*>(iv), sizeof(iv)),
      plaintext, associated_data);
}

// Lays out the whole result in one allocation. A 5-byte prefix and 100 bytes of plaintext have an
// overhead of 5 + 12 + 16 = 33, so the buffer takes 133 bytes and the tag starts at offset 117.
absl::StatusOr<ByteBuffer> AesGcm::EncryptWithIv(
    absl::string_view prefix, absl::string_view iv,
    absl::string_view plaintext, absl::string_view associated_data) const {
  if (iv.size() != kIvSize) {
    return absl::InvalidArgumentError("AES-GCM IV must be 12 bytes");
  }
  const size_t overhead = prefix.size() + kIvSize + kTagSize;
  // Without this test the sum below could wrap round to a small allocation that the encryption
  // would then overrun.
  if (plaintext.size() > SIZE_MAX - overhead) {
    return absl::InvalidArgumentError("plaintext too long");
  }
  absl::StatusOr<ByteBuffer> out = ByteBuffer::Allocate(
      plaintext.size() + overhead, ByteBuffer::Contents::kPublic);
  if (!out.ok()) return out.status();
  unsigned char* p = out->data();
  // The prefix goes out in clear and is not fed to the cipher, so the tag does not cover it.
  std::memcpy(p, prefix.data(), prefix.size());
  p += prefix.size();
  std::memcpy(p, iv.data(), kIvSize);
  p += kIvSize;

  CipherContext ctx(EVP_CIPHER_CTX_new());
  // No IV length is set because 12 bytes is the default for GCM in OpenSSL.
  if (ctx == nullptr ||
      EVP_EncryptInit_ex2(ctx.get(), CipherForKeySize(key_size_),
                          key_,
                          reinterpret_cast<const unsigned char*>(iv.data()),
                          nullptr) != 1) {
    return OpenSslError("AES-GCM encryption set-up");
  }
  int final_size = 0;
  // The order is fixed by GCM: associated data first, then plaintext, then the final call, after
  // which the tag can be read. The final call writes no bytes in GCM, so it may point at the place
  // reserved for the tag.
  if (!UpdateInPieces(ctx.get(), true, nullptr, associated_data) ||
      !UpdateInPieces(ctx.get(), true, p, plaintext) ||
      EVP_EncryptFinal_ex(ctx.get(), p + plaintext.size(), &final_size) != 1 ||
      final_size != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          p + plaintext.size()) != 1) {
    return OpenSslError("AES-GCM encryption");
  }
  return out;
}

absl::StatusOr<ByteBuffer> AesGcm::Decrypt(
    absl::string_view ciphertext, absl::string_view associated_data) const {
  // Keeps the subtraction below from wrapping. Exactly 28 bytes is valid: an empty plaintext whose
  // tag still authenticates the associated data.
  if (ciphertext.size() < kIvSize + kTagSize) {
    return absl::InvalidArgumentError("ciphertext too short");
  }
  const size_t plaintext_size = ciphertext.size() - kIvSize - kTagSize;
  const auto* iv = reinterpret_cast<const unsigned char*>(ciphertext.data());
  const absl::string_view encrypted = ciphertext.substr(kIvSize, plaintext_size);
  // EVP takes the expected tag through a non-const pointer; it only reads it.
  unsigned char tag[kTagSize];
  // The tag is the last 16 bytes: for 128 bytes of input the plaintext has 100, and the tag starts
  // at offset 12 + 100 = 112.
  std::memcpy(tag, ciphertext.data() + kIvSize + plaintext_size, kTagSize);

  // Allocated as secret, the default, which is what makes the failure returns below wipe the
  // partial plaintext.
  absl::StatusOr<ByteBuffer> out = ByteBuffer::Allocate(plaintext_size);
  if (!out.ok()) return out.status();
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr ||
      EVP_DecryptInit_ex2(ctx.get(), CipherForKeySize(key_size_),
                          key_, iv, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) !=
          1) {
    return OpenSslError("AES-GCM decryption set-up");
  }
  int final_size = 0;
  // The updates already write plaintext before anything is verified; only the final call compares
  // the tag, so `out` must not be used until it succeeds.
  if (!UpdateInPieces(ctx.get(), false, nullptr, associated_data) ||
      !UpdateInPieces(ctx.get(), false, out->data(), encrypted) ||
      EVP_DecryptFinal_ex(ctx.get(), out->data() + plaintext_size,
                          &final_size) != 1) {
    // `out` is wiped as it goes: unauthenticated bytes never leave.
    return absl::InvalidArgumentError("AES-GCM authentication failed");
  }
  return out;
}

}  // namespace kest::aead
