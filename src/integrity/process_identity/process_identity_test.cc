// GenerateFileHash and ParseSignatures over files signed at test time.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "base/log/log_sink_registry.h"
#include "base/log/log_test_sink.h"
#include "gtest/gtest.h"
#include "integrity/process_identity/hash_generator.h"
#include "integrity/process_identity/signature_parser.h"
#include "platform/win32/authenticode_chain.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winnt.h"
#include "tests/support/authenticode_signer.h"

namespace kest::desktop::libraries::process_identity {
namespace {

using ::kest::testing::AuthenticodeSigner;
using ::kest::testing::SampleImage;
using ::kest::testing::WriteBytes;
using ::kest::win32::testing::TempFolder;

// Checks the hash and signature functions against values that the helpers compute directly with
// OpenSSL. Each test writes its own input into a temporary folder, opens it through File and
// compares the returned status and protobuf fields. The ParseSignatures tests share one folder and
// one signer for the suite, and SetUp makes that signer's root trusted before a test body runs.
// Wide turns each char into one UTF-16 unit, which is right for ASCII paths only.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// An open handle that closes itself.
class File {
 public:
  // The file must exist already. A failed open is not reported here: get() then returns
  // INVALID_HANDLE_VALUE, which the functions under test answer with InvalidArgument.
  explicit File(const std::string& path, DWORD access = GENERIC_READ)
      : handle_(CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~File() {
    // INVALID_HANDLE_VALUE means the open failed, so there is nothing to close.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The padded form: 32 digest bytes make 11 groups of four characters, 44 in all, the last of them
// "=". The digest size pointer can be null because SHA-256 has a fixed length.
std::string Sha256Base64(const std::string& bytes) {
  unsigned char digest[32];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr);
  return absl::Base64Escape(
      absl::string_view(reinterpret_cast<const char*>(digest), 32));
}

// The unpadded base64 SHA-256 of the certificate file's public key.
std::string SpkiOf(const std::string& certificate_path) {
  BIO* file = BIO_new_file(certificate_path.c_str(), "r");
  X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
  BIO_free(file);
  // A null pointer makes i2d_X509_PUBKEY allocate the buffer, which is why it is released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  // Hashes the key structure taken straight from the certificate, while the parser decodes the key
  // and encodes it again; the tests expect both routes to give the same bytes. The X509_PUBKEY
  // still belongs to the certificate and is not freed by itself.
  const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  std::string hash = Sha256Base64(
      std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(size)));
  OPENSSL_free(der);
  X509_free(certificate);
  while (absl::EndsWith(hash, "=")) hash.pop_back();
  return hash;
}

TEST(GenerateFileHashTest, WholeFilesFromTheStart) {
  TempFolder folder;
  // The empty file is compared with a literal, so that case does not rest on Sha256Base64. The
  // other sizes are 81920, one byte more, and 3 * 81920 + 17 = 245777, which cover an exact
  // multiple and two with a remainder.
  struct Case {
    size_t size;
    std::string expected;  // empty: computed here
  } cases[] = {
      {0, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {81920, ""},
      {81921, ""},
      {3 * 81920 + 17, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, '\0');
    // The cast keeps the low byte, so index 37 gives 259 - 256 = 3. As 7 is odd, the pattern runs
    // through 256 values before it repeats.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string path = folder.Child("file" + std::to_string(c.size));
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    File file(path);
    // Leaves the position in the middle of the file, for example at 40960 of 81921. A hash that
    // began at the current position would miss the first half and fail the comparison below.
    SetFilePointer(file.get(), static_cast<LONG>(c.size / 2), nullptr, FILE_BEGIN);
    IntegrityData data;
    ASSERT_TRUE(GenerateFileHash(file.get(), Wide(path), &data).ok());
    EXPECT_EQ(data.file_path(), path);
    EXPECT_EQ(data.sha256_hash(),
              c.expected.empty() ? Sha256Base64(bytes) : c.expected);
    // The file hash keeps its base64 padding, unlike the 43-character key hash.
    EXPECT_EQ(data.sha256_hash().size(), 44u);
    EXPECT_FALSE(data.has_integrity_status());
  }
}

TEST(GenerateFileHashTest, Failures) {
  TempFolder folder;
  const std::string path = folder.Child("file");
  ASSERT_TRUE(WriteBytes(path, {1, 2, 3}));
  IntegrityData data;
  File file(path);
  // The handle is valid here, so the null output pointer is the one thing that can be rejected.
  EXPECT_EQ(GenerateFileHash(file.get(), u"x", nullptr),
            absl::InvalidArgumentError("hash_data cannot be null"));
  // Both values count as no handle: CreateFileW fails with INVALID_HANDLE_VALUE, while other Win32
  // calls fail with null.
  EXPECT_EQ(GenerateFileHash(nullptr, u"x", &data),
            absl::InvalidArgumentError("invalid file_handle"));
  EXPECT_EQ(GenerateFileHash(INVALID_HANDLE_VALUE, u"x", &data),
            absl::InvalidArgumentError("invalid file_handle"));
  // A handle that was never opened fails the seek with ERROR_INVALID_HANDLE.
  EXPECT_EQ(GenerateFileHash(reinterpret_cast<HANDLE>(0x7ffc), u"x", &data),
            absl::InternalError(
                "Failed to seek to beginning of file. GetLastError(): 6"));
  File write_only(path, GENERIC_WRITE);
  EXPECT_EQ(GenerateFileHash(write_only.get(), u"x", &data),
            absl::InternalError("Failed to read file, GetLastError(): 5"));
  // The calls above share `data`, so this shows that none of the failures set the path.
  EXPECT_FALSE(data.has_file_path());
}

// Signs copies of one sample image and parses them. The files of the suite lie in one folder, so
// each test gives Signed a name prefix of its own.
class ParseSignaturesTest : public ::testing::Test {
 protected:
  // The folder comes first because the signer works in its path; teardown deletes them in the
  // opposite order.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    signer_ = new AuthenticodeSigner(folder_->path());
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_TRUE(signer_->ok());
    // Makes chains that end in the signer's root verify. The key returned by untrusted_rsa() lies
    // outside that root, which the failure tests rely on.
    absl::SetFlag(&FLAGS_authenticode_trusted_roots, signer_->trusted_root());
    unsigned_ = folder_->Child("unsigned.exe");
    ASSERT_TRUE(WriteBytes(unsigned_, SampleImage()));
  }

  // Signs the sample with `primary`, then nests each of `nested` in turn.
  std::string Signed(const std::string& name,
                     const kest::testing::SigningKey& primary,
                     std::vector<const kest::testing::SigningKey*> nested = {}) {
    // Each step reads the previous file and writes a new one. With the prefix "mixed" and two
    // nested keys, the steps write mixed0.exe, mixed1.exe and mixed2.exe, and the last path is
    // returned.
    std::string path = folder_->Child(name + "0.exe");
    // EXPECT and not ASSERT, because ASSERT macros need a function that returns void.
    EXPECT_TRUE(signer_->Sign(primary, unsigned_, path));
    for (size_t i = 0; i < nested.size(); ++i) {
      std::string next = folder_->Child(name + std::to_string(i + 1) + ".exe");
      EXPECT_TRUE(signer_->Sign(*nested[i], path, next, true));
      path = next;
    }
    return path;
  }

  // Opens a handle of its own for the length of the call, so threads that parse the same path do
  // not share a file position.
  static absl::Status Parse(const std::string& path, SignaturesData* data) {
    File file(path);
    return ParseSignatures(file.get(), Wide(path), data);
  }

  static TempFolder* folder_;
  static AuthenticodeSigner* signer_;
  std::string unsigned_;
};

TempFolder* ParseSignaturesTest::folder_ = nullptr;
AuthenticodeSigner* ParseSignaturesTest::signer_ = nullptr;

TEST_F(ParseSignaturesTest, OneRecordPerVerifiedSignerPrimaryFirst) {
  SignaturesData data;
  const std::string path =
      Signed("dual", signer_->rsa(), {&signer_->second_rsa()});
  ASSERT_TRUE(Parse(path, &data).ok());
  ASSERT_EQ(data.public_key_data_size(), 2);
  // Record 0 is the primary signature; nested ones follow in the order they were added.
  const PublicKeyData& primary = data.public_key_data(0);
  EXPECT_EQ(primary.subject_name(), "Kest Test Signer");
  EXPECT_EQ(primary.issuer_name(), "Kest Test Root");
  EXPECT_EQ(primary.spki_sha256(), SpkiOf(signer_->rsa().certificate));
  // One less than the 44 characters of padded base64, as the single "=" is dropped.
  EXPECT_EQ(primary.spki_sha256().size(), 43u);
  const PublicKeyData& secondary = data.public_key_data(1);
  EXPECT_EQ(secondary.subject_name(), "Kest Second Signer");
  EXPECT_EQ(secondary.spki_sha256(), SpkiOf(signer_->second_rsa().certificate));
}

TEST_F(ParseSignaturesTest, FailingSecondariesAreLoggedAndSkipped) {
  // Captures what ParseSignatures logs, since a failing secondary does not show in the returned
  // status.
  kest::testing::CapturingSink sink;
  absl::AddLogSink(&sink);
  SignaturesData data;
  // Nested: an ECDSA signer (verifies, but its key type is refused) and a
  // signer under an untrusted root (does not verify).
  const std::string path = Signed(
      "mixed", signer_->rsa(), {&signer_->ecdsa(), &signer_->untrusted_rsa()});
  ASSERT_TRUE(Parse(path, &data).ok());
  absl::RemoveLogSink(&sink);
  // Three signatures give two records: the RSA primary and the ECDSA signer, which verified. The
  // untrusted signer gets none.
  ASSERT_EQ(data.public_key_data_size(), 2);
  const PublicKeyData& ecdsa = data.public_key_data(1);
  EXPECT_EQ(ecdsa.subject_name(), "Kest EC Signer");
  // The names are stored before the key type is checked, so the refused ECDSA key leaves a record
  // with a subject but no key hash.
  EXPECT_FALSE(ecdsa.has_spki_sha256());
  std::vector<std::string> lines;
  for (const absl::LogEntry& entry : sink.entries()) {
    if (entry.log_severity() == absl::LogSeverity::kError) {
      lines.emplace_back(entry.text_message());
    }
  }
  // One error for each nested signer, in index order: ECDSA at 1, then untrusted at 2.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "Secondary SPKI public key extraction error: Public key is of "
            "unknown type");
  EXPECT_EQ(lines[1],
            "Secondary signature failed verification, result 800b0109, last "
            "error 800b0109");
}

TEST_F(ParseSignaturesTest, PrimaryFailures) {
  // The unsigned and the untrusted file give the same status, because a nonzero result from
  // verifying the primary maps to NotFound. The ECDSA file verifies and fails later, when its
  // record is filled, so it gets Internal with the reason appended.
  struct Case {
    std::string path;
    absl::Status status;
  } cases[] = {
      {unsigned_,
       absl::NotFoundError("Could not extract signature from executable")},
      {Signed("untrusted", signer_->untrusted_rsa()),
       absl::NotFoundError("Could not extract signature from executable")},
      {Signed("ecdsa", signer_->ecdsa()),
       absl::InternalError("Failed to fetch primary signature: Public key is "
                           "of unknown type")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new message for each case, because ParseSignatures appends to what it is given.
    SignaturesData data;
    EXPECT_EQ(Parse(c.path, &data), c.status);
  }
  SignaturesData data;
  EXPECT_EQ(ParseSignatures(INVALID_HANDLE_VALUE, u"x", &data),
            absl::InvalidArgumentError("invalid image_handle"));
  EXPECT_EQ(ParseSignatures(nullptr, u"x", &data),
            absl::InvalidArgumentError("invalid image_handle"));
}

TEST_F(ParseSignaturesTest, HashAfterSignaturesOnTheSameHandle) {
  const std::string path = Signed("same", signer_->rsa());
  File file(path);
  SignaturesData signatures;
  ASSERT_TRUE(ParseSignatures(file.get(), Wide(path), &signatures).ok());
  // The hash must cover the file from its first byte wherever verification left the shared
  // handle's position. The expected value comes from a separate read of the signed file.
  IntegrityData hash;
  ASSERT_TRUE(GenerateFileHash(file.get(), Wide(path), &hash).ok());
  const std::vector<uint8_t> bytes = kest::testing::ReadBytes(path);
  EXPECT_EQ(hash.sha256_hash(), Sha256Base64(std::string(bytes.begin(), bytes.end())));
}

// Calls share no state but the trust provider's registry of open states.
TEST_F(ParseSignaturesTest, ConcurrentCalls) {
  // Signed once before the threads start; they only read the file.
  const std::string path =
      Signed("concurrent", signer_->rsa(), {&signer_->second_rsa()});
  std::vector<std::thread> threads;
  std::atomic<int> records{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        SignaturesData data;
        if (Parse(path, &data).ok()) records += data.public_key_data_size();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads times 5 rounds times 2 records is 40. A failed parse adds nothing, so it would lower
  // the sum.
  EXPECT_EQ(records.load(), 4 * 5 * 2);
}

TEST(GetPublicKeyDataTest, StateThatIsNotOne) {
  PublicKeyData data;
  // No verification returned this handle value, so the lookup of provider data is expected to give
  // null, which ends the call before a signer is read.
  EXPECT_EQ(GetPublicKeyData(reinterpret_cast<HANDLE>(0x10), &data),
            absl::InternalError("Failed to get crypt provider data"));
}

}  // namespace
}  // namespace kest::desktop::libraries::process_identity
