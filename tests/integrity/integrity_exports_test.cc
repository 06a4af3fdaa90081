// The encryption and manifest exports through the built shared library, as
// the host calls them: results, log lines through the bridge, the core-dump
// flags and the built-in keyset setting.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/aead/testing/ecdsa_test_key.h"
#include "platform/win32/testing/temp_folder.h"
#include "tests/integrity/integrity_library.h"
#include "tests/support/fake_dart_host.h"
#include "tests/support/subprocess.h"

namespace kest::testing {
namespace {

using ::kest::aead::testing::EcdsaTestKey;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests call the exports through the function pointers of IntegrityLibrary, passing keysets,
// texts and file paths as raw buffers and checking the returned bytes together with the log lines
// that FakeDartHost collects. The fixture's SetUp binds the library, registers the host callbacks
// and resets the host, so each test starts with no lines. The manifest fixture builds on it: it
// puts its own public keyset into a flag, then signs files in a temporary folder and has them
// verified. Because the library keeps the first keyset it loads, the flag must be set before the
// first verification, and the load-failure cases run in child processes.
constexpr uint32_t kManifestKeyId = 0x0badcafe;

// Holds the steps shared by the encryption, flag and manifest tests. Its helpers turn the
// library's buffers into std::string and free them at once, so a test that uses the helpers has
// nothing to release. Tests that call lib_ directly must free the record themselves.
class IntegrityExportsTest : public ::testing::Test {
 protected:
  // The order matters: getting the library loads it, registration then gives it the host's
  // callbacks, and the reset comes last so that anything logged during the first two steps is not
  // counted by a test.
  void SetUp() override {
    lib_ = &IntegrityLibrary::Get();
    NativeLibrary::Get().register_dart_interop(
        FakeDartHost::event_function(), FakeDartHost::log_function(0),
        FakeDartHost::sessions_changed_function());
    FakeDartHost::Get().Reset();
  }
  // Gives the text of the lines logged since the last Reset, so a test that checks several calls
  // separately has to reset between them.
  std::vector<std::string> Lines() const { return FakeDartHost::Get().line_texts(); }

  // Copies the serialized keyset before freeing the library's buffer. The copy carries its length,
  // as the bytes are binary and may hold zeros.
  std::string NewKeyset() const {
    SerializedData keyset = lib_->generate_keyset();
    EXPECT_NE(keyset.data, nullptr);
    std::string bytes(reinterpret_cast<char*>(keyset.data), keyset.length);
    lib_->free_serialized_data(&keyset);
    return bytes;
  }
  // An empty return means failure and cannot be mistaken for a result: even an empty text seals to
  // 33 bytes. A failed call leaves nothing to free, so returning early does not leak.
  std::string Encrypt(const std::string& keyset, const std::string& text,
                      const std::string& ad) const {
    SerializedData sealed = lib_->encrypt(Bytes(keyset), Bytes(text), Bytes(ad));
    if (sealed.data == nullptr) return "";
    std::string bytes(reinterpret_cast<char*>(sealed.data), sealed.length);
    lib_->free_serialized_data(&sealed);
    return bytes;
  }

  // Points at the process-wide instance, so the fixture does not own it. It is null until SetUp
  // has run.
  const IntegrityLibrary* lib_ = nullptr;
};

TEST_F(IntegrityExportsTest, GeneratedKeysetsAreTinkAesGcmKeys) {
  const std::string a = NewKeyset();
  const std::string b = NewKeyset();
  // {primary_key_id, key {key_data {type_url, value {key_value}, SYMMETRIC},
  //  ENABLED, key_id, TINK}}: a 5-byte varint id when its top bits are set.
  ASSERT_GE(a.size(), 80u);
  // 0x08 is the wire tag of field 1 as a varint (1 << 3 | 0), which is where primary_key_id
  // starts.
  EXPECT_EQ(a[0], '\x08');
  // The type URL can be found as plain text because the keyset is serialized without being
  // encrypted itself.
  EXPECT_THAT(a, HasSubstr("type.googleapis.com/google.crypto.tink.AesGcmKey"));
  // Two calls must not give the same key material or id, so equal bytes would mean that the
  // generator repeats itself.
  EXPECT_NE(a, b);
  EXPECT_TRUE(Lines().empty());
}

// Round trips cover an empty text, a short one and one of 16384 bytes, each with the same keyset.
// The later part checks which null buffers are accepted rather than refused.
TEST_F(IntegrityExportsTest, EncryptsAndDecrypts) {
  const std::string keyset = NewKeyset();
  for (const std::string& text : {std::string(), std::string("secret"),
                                  std::string(16384, 'q')}) {
    const std::string sealed = Encrypt(keyset, text, "ad");
    // The overhead is fixed: 5 bytes of prefix (a version byte and a 4-byte key id), a 12-byte
    // nonce and a 16-byte tag make 33. The 6 bytes of "secret" thus become 39.
    ASSERT_EQ(sealed.size(), text.size() + 33);
    // The Tink prefix starts with version byte 1, followed by the key id that picks the key on
    // decryption.
    EXPECT_EQ(sealed[0], '\x01');
    SerializedData opened =
        lib_->decrypt(Bytes(keyset), Bytes(sealed), Bytes("ad"));
    ASSERT_NE(opened.data, nullptr);  // non-null even for an empty text
    EXPECT_EQ(std::string(reinterpret_cast<char*>(opened.data), opened.length), text);
    lib_->free_serialized_data(&opened);
    // Freeing releases the buffer but does not clear the caller's pointer. The pointer dangles
    // from here on, so it may be compared with null but not read or freed again.
    EXPECT_NE(opened.data, nullptr) << "the record is left as it was";
  }
  // Null associated data with length 0 is the empty string.
  const std::string sealed = Encrypt(keyset, "x", "");
  // Sealed with a non-null empty buffer and opened with a null one, so this passes only if both
  // count as the same associated data. A null pointer with a length above 0 is an error instead,
  // as the failure cases show.
  SerializedData opened = lib_->decrypt(Bytes(keyset), Bytes(sealed), {nullptr, 0});
  ASSERT_NE(opened.data, nullptr);
  lib_->free_serialized_data(&opened);
  // Freeing has to accept both a record without a buffer and a null record pointer, so callers can
  // free after a failed call without checking first.
  SerializedData null_record = {nullptr, 0};
  lib_->free_serialized_data(&null_record);
  lib_->free_serialized_data(nullptr);
  EXPECT_TRUE(Lines().empty());
}

// Each case breaks one input of an otherwise plausible call. The three decryption refusals, for
// wrong associated data, wrong key and short input, share one message, so the log does not tell
// the caller which of them happened.
TEST_F(IntegrityExportsTest, FailuresReturnNothingAndLogOneLine) {
  const std::string keyset = NewKeyset();
  // A second generated keyset has its own key and id, so the key id in the prefix of the sealed
  // text matches nothing in it.
  const std::string other_keyset = NewKeyset();
  const std::string sealed = Encrypt(keyset, "text", "ad");
  // One byte less than the 33 bytes of overhead, so it cannot hold a prefix, nonce and tag even
  // for an empty text.
  const std::string too_short = sealed.substr(0, 32);
  // Despite the name, its address is not null. With length 0 it gets past the null check and
  // reaches the keyset check, which is why that case expects "keyset holds no keys" and not
  // "keyset buffer is null".
  const char kNull[] = "";
  struct Case {
    const char* name;
    // Picks the export to call: true for encrypt, false for decrypt.
    bool encrypt;
    // In call order. text is the cleartext for encrypt and the ciphertext for decrypt. The records
    // only point into the strings above, which must outlive the loop.
    SerializedData keyset, text, ad;
    // Compared as a prefix, so text that the library adds after it does not matter.
    std::string line;  // the line's start
  } cases[] = {
      {"encrypt, null keyset", true, {nullptr, 5}, Bytes("t"), Bytes(""),
       "ERROR: Error encrypting: keyset buffer is null"},
      {"encrypt, null cleartext", true, Bytes(keyset), {nullptr, 0}, Bytes(""),
       "ERROR: Error encrypting: cleartext buffer is null"},
      {"decrypt, null keyset", false, {nullptr, 0}, Bytes(sealed), Bytes(""),
       "ERROR: Error decrypting: keyset buffer is null"},
      {"decrypt, null ciphertext", false, Bytes(keyset), {nullptr, 3}, Bytes(""),
       "ERROR: Error decrypting: ciphertext is null"},
      {"encrypt, keyset does not parse", true, Bytes("\xff\xff"), Bytes("t"),
       Bytes(""), "ERROR: INVALID_ARGUMENT: keyset does not parse"},
      {"encrypt, empty keyset", true, {reinterpret_cast<unsigned char*>(const_cast<char*>(kNull)), 0},
       Bytes("t"), Bytes(""), "ERROR: INVALID_ARGUMENT: keyset holds no keys"},
      {"decrypt, other associated data", false, Bytes(keyset), Bytes(sealed),
       Bytes("other"), "ERROR: Error decrypting: INVALID_ARGUMENT: decryption failed"},
      {"decrypt, other key id", false, Bytes(other_keyset), Bytes(sealed),
       Bytes("ad"), "ERROR: Error decrypting: INVALID_ARGUMENT: decryption failed"},
      {"decrypt, 32 bytes", false, Bytes(keyset), Bytes(too_short),
       Bytes("ad"), "ERROR: Error decrypting: INVALID_ARGUMENT: decryption failed"},
      {"decrypt, null associated data with a length", false, Bytes(keyset),
       Bytes(sealed), {nullptr, 1u << 31},
       "ERROR: Error decrypting: associated data buffer is null"},
      {"encrypt, null associated data with a length", true, Bytes(keyset),
       Bytes("t"), {nullptr, 7}, "ERROR: Error encrypting: associated data buffer is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the line of the case before, without which the count of exactly one would fail from
    // the second case on.
    FakeDartHost::Get().Reset();
    SerializedData result = c.encrypt ? lib_->encrypt(c.keyset, c.text, c.ad)
                                      : lib_->decrypt(c.keyset, c.text, c.ad);
    EXPECT_EQ(result.data, nullptr);
    // The length must be zero too, so that a caller who looks at the length alone does not read
    // from a null pointer.
    EXPECT_EQ(result.length, 0u);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith(c.line));
  }
  // Every flipped bit of the ciphertext is refused.
  for (size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    std::string bad = sealed;
    // Bit 13, for example, is bit 5 of byte 1, so that byte is XORed with 0x20.
    bad[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    SerializedData result = lib_->decrypt(Bytes(keyset), Bytes(bad), Bytes("ad"));
    EXPECT_EQ(result.data, nullptr) << "bit " << bit;
  }
}

// Four threads each make 50 round trips through the same exports. Failures are counted and not
// asserted inside the threads, and the counts are checked once the threads have ended.
TEST_F(IntegrityExportsTest, CallsFromSeveralThreadsAtOnce) {
  const std::string shared_keyset = NewKeyset();
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized later, so each thread's reference to its own
  // element stays valid and no two threads write the same int.
  std::vector<int> round_trips(4, 0);
  for (int& count : round_trips) {
    // Capturing count by reference binds to the vector element, not to the loop variable, so it is
    // still valid after the iteration ends.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Even rounds generate a keyset while other threads are working, and odd rounds use one
        // keyset from several threads at once, so both kinds of overlap can occur.
        const std::string keyset = i % 2 == 0 ? NewKeyset() : shared_keyset;
        const std::string text = "text " + std::to_string(i);
        const std::string sealed = Encrypt(keyset, text, "ad");
        SerializedData opened =
            lib_->decrypt(Bytes(keyset), Bytes(sealed), Bytes("ad"));
        if (opened.data != nullptr &&
            std::string(reinterpret_cast<char*>(opened.data), opened.length) == text) {
          ++count;
        }
        // Also reached when decryption failed. The record then has a null pointer, which the
        // export accepts.
        lib_->free_serialized_data(&opened);
      }
    });
  }
  // The joins must come before the counts are read, otherwise the check would race with the
  // increments.
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(round_trips, ::testing::Each(50));
}

// The flags are defined by the library but found here by name, so this depends on SetUp having
// loaded it and on both sides sharing one flag registry.
TEST_F(IntegrityExportsTest, CoreDumpFlags) {
  absl::CommandLineFlag* registers =
      absl::FindCommandLineFlag("core_register_sanitization_enabled");
  absl::CommandLineFlag* allocator =
      absl::FindCommandLineFlag("coredump_sanitization_use_crypto_allocator");
  ASSERT_NE(registers, nullptr);
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(registers->CurrentValue(), "false");
  EXPECT_EQ(allocator->CurrentValue(), "false");
  EXPECT_THAT(registers->Help(),
              StartsWith("Enable sanitization of CPU state while taking a coredump."));
  EXPECT_THAT(registers->Help(),
              ::testing::EndsWith("If set to false, will override centralized "
                                  "decision. A fail-safe."));
  EXPECT_EQ(allocator->Help(),
            "If true, use crypto allocator for "
            "security::coredump_sanitization::Allocator and BoringSSL allocations.");
  std::string error;
  // Flags belong to the whole process. The value is therefore set back to false below, or later
  // tests would run with it on.
  ASSERT_TRUE(allocator->ParseFrom("true", &error));
  EXPECT_FALSE(NewKeyset().empty()) << "nothing reads the allocator flag";
  ASSERT_TRUE(allocator->ParseFrom("false", &error));
  // The statement runs in a child process, so neither the exit nor the changed flag reaches this
  // one. The text is matched against what the child writes to stderr.
  EXPECT_DEATH(
      {
        std::string e;
        registers->ParseFrom("true", &e);
      },
      "Register sanitization is not supported on this platform");
}

// Manifests are verified against a key pair of this test process, set as the
// built-in keyset before the first verification.
class ManifestExportTest : public IntegrityExportsTest {
 protected:
  // Makes the key pair and sets the flag on the first call; later calls return the same pair. It
  // must stay the same for the whole process, because the library would go on verifying against
  // the first keyset even if the flag changed.
  static const EcdsaTestKey& Key() {
    static const EcdsaTestKey* const key = [] {
      // Never deleted, so the key remains usable until the process ends, whatever the order of
      // static destruction.
      auto* k = new EcdsaTestKey;
      absl::CommandLineFlag* flag =
          absl::FindCommandLineFlag("yorin_manifest_public_keyset");
      std::string error;
      if (flag == nullptr ||
          !flag->ParseFrom(absl::Base64Escape(k->TinkPublicKeyset(kManifestKeyId)),
                           &error)) {
        // Continuing without the flag would leave the library with a keyset that does not match
        // this key, so the process ends here.
        std::abort();
      }
      return k;
    }();
    return *key;
  }
  // The base SetUp has to run first: it loads the library that defines the flag, which Key() then
  // looks up. Calling Key() here sets the keyset before a test body can verify anything.
  void SetUp() override {
    IntegrityExportsTest::SetUp();
    Key();
    ASSERT_FALSE(folder_.path().empty());
  }
  // The stream is a temporary, so the file is flushed and closed at the end of that statement,
  // before the caller hands the path to the library. Binary mode keeps the signed bytes unchanged.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.Child(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  win32::testing::TempFolder folder_;
};

TEST_F(ManifestExportTest, VerifiesASignedManifest) {
  // {manifest_entry {file_path "a.bin", sha256_hash "aGFzaA=="}}
  const std::string manifest =
      std::string("\x0a\x11\x0a\x05" "a.bin" "\x22\x08" "aGFzaA==", 19);
  // The outer length 0x11 is 17: 2 + 5 bytes for the path and 2 + 8 for the hash. With its own two
  // header bytes the manifest has 19. The literal is split after \x05 and \x08 because a following
  // "a" would be read as another hex digit.
  const std::string m = Write("m.pb", manifest);
  // The signature covers the exact file bytes and carries the same key id as the keyset in the
  // flag.
  const std::string s = Write("m.sig", Key().TinkSignature(kManifestKeyId, manifest));
  ManifestResult result = ReadManifestResult(lib_->verify_manifest(m.c_str(), s.c_str()));
  ASSERT_TRUE(result.parsed);
  ASSERT_TRUE(result.has_info);
  EXPECT_THAT(result.entries, ElementsAre(std::make_pair(std::string("a.bin"),
                                                         std::string("aGFzaA=="))));

  // Zero bytes are a valid message with no fields. With a signature over the empty string the
  // result is therefore an info without entries, not an error.
  const std::string empty = Write("empty.pb", "");
  const std::string empty_sig = Write("empty.sig", Key().TinkSignature(kManifestKeyId, ""));
  result = ReadManifestResult(lib_->verify_manifest(empty.c_str(), empty_sig.c_str()));
  EXPECT_TRUE(result.has_info);
  EXPECT_TRUE(result.entries.empty());
  EXPECT_TRUE(Lines().empty()) << "the export logs nothing";
}

// The codes follow the order of the steps: 1 and 2 for a missing manifest or signature file, 3 for
// a file that cannot be opened, 4 for verification and 6 for parsing. With two null paths the
// manifest is reported, since it is checked first.
TEST_F(ManifestExportTest, FailureCodes) {
  const std::string manifest = std::string("\x0a\x03\x0a\x01" "f", 5);
  const std::string m = Write("m.pb", manifest);
  const std::string s = Write("m.sig", Key().TinkSignature(kManifestKeyId, manifest));
  // A fresh key pair signs under the same key id, so the id matches and it is the signature itself
  // that fails.
  const std::string other = Write("o.sig", EcdsaTestKey().TinkSignature(kManifestKeyId, manifest));
  // Cut to 3 of its 5 bytes, it would not parse either. Code 4 instead of 6 shows that the
  // signature is checked before the manifest is parsed.
  const std::string truncated = Write("t.pb", manifest.substr(0, 3));
  // 0xff cannot occur in UTF-8. These bytes get a valid signature of their own, as otherwise the
  // case would stop at code 4 and not reach the parser.
  const std::string bad_utf8_manifest = std::string("\x0a\x03\x0a\x01\xff", 5);
  const std::string bad_utf8 = Write("u.pb", bad_utf8_manifest);
  const std::string bad_utf8_sig =
      Write("u.sig", Key().TinkSignature(kManifestKeyId, bad_utf8_manifest));
  // This path is not written to, so no file is there.
  const std::string missing = folder_.Child("missing");
  struct Case {
    const char* name;
    const char* manifest;
    const char* signature;
    int code;
    // Compared as a prefix; the folder cases leave out the system's error text that follows the
    // colon.
    std::string message;  // its start
  } cases[] = {
      {"manifest missing", missing.c_str(), s.c_str(), 1, "Manifest file not found: " + missing},
      {"null paths", nullptr, nullptr, 1, "Manifest file not found: "},
      {"signature missing", m.c_str(), missing.c_str(), 2, "Signature file not found: " + missing},
      {"manifest is a folder", folder_.path().c_str(), s.c_str(), 3,
       "Cannot open file " + folder_.path() + ": "},
      {"signature is a folder", m.c_str(), folder_.path().c_str(), 3,
       "Cannot open file " + folder_.path() + ": "},
      {"other key", m.c_str(), other.c_str(), 4, "signature verification failed"},
      {"truncated manifest", truncated.c_str(), s.c_str(), 4, "signature verification failed"},
      {"signature as manifest", s.c_str(), s.c_str(), 4, ""},
      {"invalid UTF-8", bad_utf8.c_str(), bad_utf8_sig.c_str(), 6,
       "Failed to parse YorinManifest proto."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManifestResult result = ReadManifestResult(lib_->verify_manifest(c.manifest, c.signature));
    // A failure must still come back as a well-formed message, so this holds for errors as well as
    // for successes.
    ASSERT_TRUE(result.parsed);
    ASSERT_TRUE(result.has_error);
    EXPECT_EQ(result.error_code, c.code);
    EXPECT_THAT(result.message, StartsWith(c.message));
  }
  EXPECT_TRUE(Lines().empty());
}

// The built-in keyset is loaded once per process, so each case runs in a
// child process of its own.
TEST(ManifestKeysetCacheTest, LoadFailuresAreKept) {
  // The scenario is the child's argument and expected is its whole output. The child sets a good
  // keyset before its second verification in each scenario, so a repeated error shows that the
  // first load was kept.
  struct Case {
    const char* scenario;
    const char* expected;
  } cases[] = {
      // The default is empty: no keyset, no verification.
      {"default", "first 4 keyset holds no keys\nsecond 4 keyset holds no keys\n"},
      // A failed load is kept even after the setting is mended.
      {"bad_base64_then_good",
       "first 4 Failed to base64 unescape public key.\n"
       "second 4 Failed to base64 unescape public key.\n"},
      {"secret_keyset", "first 4 keyset holds secret or unknown key material (key 5, "
                        "material type 1)\nsecond 4 keyset holds secret or unknown key "
                        "material (key 5, material type 1)\n"},
      {"good", "first ok\nsecond ok\n"},
      {"concurrent_first_use", "first ok\nsecond ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    SubprocessResult result = RunSubprocess({KEST_MANIFEST_CACHE_CHILD, c.scenario}, {});
    // False when the child did not end by exiting, in which case the signal is printed.
    ASSERT_TRUE(result.exited) << result.signal << result.stderr_text;
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    // The whole output is compared. In the concurrent scenario "first ok" also means that the
    // eight threads agreed, since the child prints "threads differ" otherwise.
    EXPECT_EQ(result.stdout_text, c.expected);
  }
}

}  // namespace
}  // namespace kest::testing
