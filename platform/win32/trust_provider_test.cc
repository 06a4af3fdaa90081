// The trust provider against PE files signed by osslsigncode at test time,
// cross-checked with `osslsigncode verify`.
#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gtest/gtest.h"
#include "platform/win32/authenticode_chain.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/softpub.h"
#include "platform/win32/testing/pe_builder.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"
#include "platform/win32/wintrust.h"
#include "tests/support/authenticode_signer.h"

namespace {

using ::kest::testing::AuthenticodeSigner;
using ::kest::testing::ReadBytes;
using ::kest::testing::SampleImage;
using ::kest::testing::WriteBytes;
using ::kest::win32::testing::TempFolder;

// Widens byte by byte, which is right for ASCII text only; the paths and names used here have to
// stay within it.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// Signed files shared by the tests, made once.
struct Fixtures {
  // Declared before the signer so that it is destroyed after it: the signer is built on this
  // folder's path.
  TempFolder folder;
  std::unique_ptr<AuthenticodeSigner> signer;
  std::string unsigned_file, rsa, ecdsa, sha1, dual, untrusted, pe32;
};

// Builds one file per signing variant, all from the same unsigned image except for the PE32 one.
// The caller owns the result.
Fixtures* MakeFixtures() {
  auto* f = new Fixtures;
  f->signer = std::make_unique<AuthenticodeSigner>(f->folder.path());
  if (!f->signer->ok()) return f;
  f->unsigned_file = f->folder.Child("unsigned.exe");
  f->rsa = f->folder.Child("rsa.exe");
  f->ecdsa = f->folder.Child("ecdsa.exe");
  f->sha1 = f->folder.Child("sha1.exe");
  f->dual = f->folder.Child("dual.exe");
  f->untrusted = f->folder.Child("untrusted.exe");
  f->pe32 = f->folder.Child("pe32.exe");
  const std::string unsigned_pe32 = f->folder.Child("unsigned32.exe");
  const AuthenticodeSigner& s = *f->signer;
  // The order matters, because later steps read what earlier ones wrote. The dual file takes the
  // finished RSA file as its input and adds a second signature, so signature 0 is by the first RSA
  // signer and signature 1 by the second. The first step that fails skips the rest.
  if (!WriteBytes(f->unsigned_file, SampleImage()) ||
      !s.Sign(s.rsa(), f->unsigned_file, f->rsa) ||
      !s.Sign(s.ecdsa(), f->unsigned_file, f->ecdsa) ||
      !s.Sign(s.rsa(), f->unsigned_file, f->sha1, false, "sha1") ||
      !s.Sign(s.second_rsa(), f->rsa, f->dual, true, "sha512") ||
      !s.Sign(s.untrusted_rsa(), f->unsigned_file, f->untrusted) ||
      !WriteBytes(unsigned_pe32,
                  kest::win32::testing::PeBuilder(/*pe32_plus=*/false)
                      .AddSection(".text", std::vector<uint8_t>(3000, 0x90))
                      .Build()) ||
      !s.Sign(s.rsa(), unsigned_pe32, f->pe32)) {
    // Dropping the signer marks the failure for SetUp, which asserts that it is not null and so
    // stops each test before its body.
    f->signer.reset();
  }
  return f;
}

class TrustProviderTest : public ::testing::Test {
 protected:
  // Signing happens once for the whole suite, so tests must treat the fixture files as read-only
  // and put changed copies in scratch_.
  static void SetUpTestSuite() { fixtures_ = MakeFixtures(); }
  static void TearDownTestSuite() { delete fixtures_; }

  void SetUp() override {
    ASSERT_NE(fixtures_->signer, nullptr) << "openssl or osslsigncode failed";
    // The trusted roots are a process-wide flag, so each test starts by setting them again.
    absl::SetFlag(&FLAGS_authenticode_trusted_roots,
                  fixtures_->signer->trusted_root());
  }

  // Holds copies of the outputs, because the structures WinVerifyTrust writes to are locals of
  // Verify.
  struct Call {
    LONG result = 0;
    DWORD secondary = 0;
  };

  // Verifies signature `index` of `path` by its path, closing the state.
  static Call Verify(const std::string& path, DWORD index = 0,
                     GUID* subject = nullptr) {
    // A named variable, not a temporary: pcwszFilePath points into this string until the call has
    // opened the file.
    const std::u16string wide = Wide(path);
    WINTRUST_FILE_INFO file{sizeof(file), wide.c_str(), nullptr, subject};
    WINTRUST_SIGNATURE_SETTINGS settings{};
    settings.cbStruct = sizeof(settings);
    settings.dwIndex = index;
    // The first flag makes dwIndex count, and the second makes WinVerifyTrust fill in
    // cSecondarySigs.
    settings.dwFlags = WSS_VERIFY_SPECIFIC | WSS_GET_SECONDARY_SIG_COUNT;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.pSignatureSettings = &settings;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    Call call;
    call.result = WinVerifyTrust(INVALID_HANDLE_VALUE, &action, &data);
    call.secondary = settings.cSecondarySigs;
    // The close must reuse the same structure, which carries the state handle. It also has to come
    // before the return, since the registered state keeps a pointer to this local. It is expected
    // to succeed even when verification failed.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    EXPECT_EQ(WinVerifyTrust(INVALID_HANDLE_VALUE, &action, &data), 0);
    return call;
  }

  static Fixtures* fixtures_;
  // Unlike the fixtures, this folder is new for each test, so the files written here do not carry
  // over.
  TempFolder scratch_;
};

Fixtures* TrustProviderTest::fixtures_ = nullptr;

// Checks each fixture against a fixed expectation and, where possible, against the external tool,
// so an error shared by the provider and the table would still show.
TEST_F(TrustProviderTest, AgreesWithOsslsigncodeOnEachFixture) {
  const Fixtures& f = *fixtures_;
  const std::string root = f.signer->trusted_root();
  // `secondary` counts the signatures beyond the first and does not depend on the index asked for.
  // The dual file therefore reports 1 for all three indexes, even for index 2, which is one past
  // its last signature and yields TRUST_E_NOSIGNATURE.
  struct Case {
    std::string path;
    DWORD index;
    LONG result;
    DWORD secondary;
  } cases[] = {
      {f.rsa, 0, 0, 0},
      {f.pe32, 0, 0, 0},
      {f.ecdsa, 0, 0, 0},
      {f.sha1, 0, 0, 0},
      {f.dual, 0, 0, 1},
      {f.dual, 1, 0, 1},
      {f.dual, 2, TRUST_E_NOSIGNATURE, 1},
      {f.unsigned_file, 0, TRUST_E_NOSIGNATURE, 0},
      {f.untrusted, 0, CERT_E_UNTRUSTEDROOT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " #" + std::to_string(c.index));
    const Call call = Verify(c.path, c.index);
    EXPECT_EQ(call.result, c.result);
    EXPECT_EQ(call.secondary, c.secondary);
    // The tool's helper takes no signature index, so only the rows for the first signature can be
    // compared with it.
    if (c.index == 0) {
      EXPECT_EQ(AuthenticodeSigner::OsslsigncodeVerifies(c.path, root),
                c.result == 0);
    }
  }
}

TEST_F(TrustProviderTest, NothingVerifiesWithoutConfiguredRoots) {
  // Restores the flags when the test ends, so the roots set below do not leak out.
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_authenticode_trusted_roots, "");
  EXPECT_EQ(Verify(fixtures_->rsa).result, CERT_E_UNTRUSTEDROOT);
  // A root is configured now, but not the one that issued this signer. The intact signature must
  // still fail, which shows that the chain is matched against the configured root and not merely
  // against the presence of one.
  absl::SetFlag(&FLAGS_authenticode_trusted_roots,
                fixtures_->signer->untrusted_root());
  EXPECT_EQ(Verify(fixtures_->rsa).result, CERT_E_UNTRUSTEDROOT);
}

// One changed byte anywhere the image hash covers breaks the signature; the
// CheckSum field is outside the hash.
TEST_F(TrustProviderTest, OneChangedByte) {
  const std::vector<uint8_t> signed_bytes = ReadBytes(fixtures_->rsa);
  // CheckSum sits 64 bytes into the optional header, in both PE32 and PE32+ images.
  const uint32_t checksum =
      kest::win32::testing::PeBuilder::kOptionalHeaderOffset + 64;
  // The offsets are positions in the file. 0x400 + 100 is byte 1124, in the code, and 0x40 is the
  // first byte after the 64-byte DOS header.
  struct Case {
    const char* what;
    size_t offset;
    LONG result;
  } cases[] = {
      {"code", 0x400 + 100, TRUST_E_BAD_DIGEST},
      {"header", 0x40, TRUST_E_BAD_DIGEST},
      {"checksum", checksum, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case keeps the changes from adding up, so every file differs from the
    // signed one in a single byte.
    std::vector<uint8_t> bytes = signed_bytes;
    // Flipping a bit changes the byte whatever its value was; storing a constant might leave it as
    // it was.
    bytes[c.offset] ^= 0x01;
    const std::string path = scratch_.Child(std::string(c.what) + ".exe");
    ASSERT_TRUE(WriteBytes(path, bytes));
    EXPECT_EQ(Verify(path).result, c.result);
    EXPECT_EQ(AuthenticodeSigner::OsslsigncodeVerifies(
                  path, fixtures_->signer->trusted_root()),
              c.result == 0);
  }
}

TEST_F(TrustProviderTest, HostileCertificateTables) {
  const std::vector<uint8_t> signed_bytes = ReadBytes(fixtures_->rsa);
  const std::vector<uint8_t> image = SampleImage();
  // Data directory 4 is the certificate table: four bytes of file offset, then four bytes of size.
  const uint32_t entry =
      kest::win32::testing::PeBuilder(true).DirectoryEntryOffset(4);
  // A byte inside the signature's PKCS#7 changed.
  std::vector<uint8_t> damaged = signed_bytes;
  // Signing appends the table to the image, so this picks the middle of the appended part. With an
  // image of 4096 bytes and a signed file of 6096, it would change byte 4096 + 1000 = 5096.
  damaged[image.size() + (signed_bytes.size() - image.size()) / 2] ^= 0xff;
  // A result of 0 in this table does not mean success. It marks a row where any failure will do,
  // because the error depends on which part of the signature the changed byte hits.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    LONG result;
  } cases[] = {
      {"garbage table", kest::win32::testing::PeBuilder(true)
                            .AddSection(".text", std::vector<uint8_t>(4096, 1))
                            .SetCertificateTable(kest::win32::testing::CertificateEntry(
                                std::vector<uint8_t>(64, 0x30)))
                            .Build(),
       TRUST_E_NOSIGNATURE},
      {"damaged pkcs7", damaged, 0},
      {"table past the end", signed_bytes, TRUST_E_NOSIGNATURE},
  };
  // The table entry's size grows past the end of the file.
  kest::win32::testing::PutLe32(&cases[2].file, entry + 4, 0x7fffffff);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = scratch_.Child("hostile.exe");
    ASSERT_TRUE(WriteBytes(path, c.file));
    const LONG result = Verify(path).result;
    // Rows with a named error must match it exactly; the others only have to fail.
    if (c.result == 0) {
      EXPECT_NE(result, 0);
    } else {
      EXPECT_EQ(result, c.result);
    }
  }
}

TEST_F(TrustProviderTest, SubjectsThatAreNotPeImages) {
  // The running test program is an ELF file on Linux, so it opens and reads well but is not a PE
  // image.
  EXPECT_EQ(Verify("/proc/self/exe").result, TRUST_E_SUBJECT_FORM_UNKNOWN);
  GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The file itself verifies, so the refusal can only come from the subject GUID.
  EXPECT_EQ(Verify(fixtures_->rsa, 0, &other).result,
            TRUST_E_SUBJECT_FORM_UNKNOWN);
  // Nothing creates this file, so the open fails and the provider reports a file error, not a
  // missing signature.
  EXPECT_EQ(Verify(scratch_.Child("missing.exe")).result, CRYPT_E_FILE_ERROR);
}

// The state names the signer's chain, signing certificate first, until it is
// closed; an open handle is read from its start whatever its file pointer.
TEST_F(TrustProviderTest, StateHoldsTheSignerChain) {
  const std::u16string path = Wide(fixtures_->dual);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Moves the pointer off the start; a reader that went on from byte 100 would not find the
  // image's header.
  SetFilePointer(file, 100, nullptr, FILE_BEGIN);
  // Gives both a path and a handle. The handle is the one used, which is what makes the moved file
  // pointer matter.
  WINTRUST_FILE_INFO info{sizeof(info), path.c_str(), file, nullptr};
  WINTRUST_SIGNATURE_SETTINGS settings{};
  settings.cbStruct = sizeof(settings);
  // Picks the second signature, so the names checked further down must be the second signer's and
  // not those of the first.
  settings.dwIndex = 1;
  settings.dwFlags = WSS_VERIFY_SPECIFIC;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.pSignatureSettings = &settings;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  ASSERT_EQ(WinVerifyTrust(INVALID_HANDLE_VALUE, &action, &data), 0);
  EXPECT_EQ(settings.dwVerifiedSigIndex, 1u);

  // Kept apart because CLOSE sets hWVTStateData to null, and the old value is needed afterwards to
  // show that it no longer finds anything.
  HANDLE state = data.hWVTStateData;
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  ASSERT_NE(provider, nullptr);
  CRYPT_PROVIDER_SGNR* signer =
      WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  ASSERT_NE(signer, nullptr);
  // One past the end in each list: the state holds a single signer, and that signer has no counter
  // signature.
  EXPECT_EQ(WTHelperGetProvSignerFromChain(provider, 1, FALSE, 0), nullptr);
  EXPECT_EQ(WTHelperGetProvSignerFromChain(provider, 0, TRUE, 0), nullptr);
  // The signing certificate and the root that issued it, with nothing in between.
  ASSERT_EQ(signer->csCertChain, 2u);
  CRYPT_PROVIDER_CERT* leaf = WTHelperGetProvCertFromChain(signer, 0);
  CRYPT_PROVIDER_CERT* root = WTHelperGetProvCertFromChain(signer, 1);
  ASSERT_NE(leaf, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(WTHelperGetProvCertFromChain(signer, 2), nullptr);
  EXPECT_TRUE(root->fTrustedRoot);
  EXPECT_TRUE(root->fSelfSigned);
  ASSERT_NE(leaf->pChainElement, nullptr);
  PCCERT_CONTEXT context = leaf->pChainElement->pCertContext;
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(ReadBytes(fixtures_->signer->second_rsa().certificate).empty(),
            false);

  WCHAR name[64];
  // The returned length includes the terminator: "Kest Second Signer" has 18 characters, so 19.
  ASSERT_EQ(CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                               nullptr, name, 64),
            19u);
  EXPECT_EQ(std::u16string(name), u"Kest Second Signer");
  // With the issuer flag, the same certificate gives its issuer's name; the root's own context is
  // not needed.
  CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE,
                     CERT_NAME_ISSUER_FLAG, nullptr, name, 64);
  EXPECT_EQ(std::u16string(name), u"Kest Test Root");

  data.dwStateAction = WTD_STATEACTION_CLOSE;
  EXPECT_EQ(WinVerifyTrust(INVALID_HANDLE_VALUE, &action, &data), 0);
  EXPECT_EQ(data.hWVTStateData, nullptr);
  // The state is gone by now, and the provider, signer and certificate pointers taken from it must
  // not be used any more.
  EXPECT_EQ(WTHelperProvDataFromStateData(state), nullptr);
  // A handle passed in hFile stays the caller's, so closing the state does not replace this call.
  CloseHandle(file);
}

TEST_F(TrustProviderTest, CertificateNameTypes) {
  std::vector<uint8_t> der;
  {
    // The signing certificate of the RSA fixture: O=Kest Test, CN=Kest Test
    // Signer, issued by CN=Kest Test Root.
    const std::u16string path = Wide(fixtures_->rsa);
    WINTRUST_FILE_INFO info{sizeof(info), path.c_str(), nullptr, nullptr};
    // The zeroed structure has no signature settings, so the first signature is the one verified.
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    ASSERT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
    PCCERT_CONTEXT context =
        WTHelperGetProvCertFromChain(
            WTHelperGetProvSignerFromChain(
                WTHelperProvDataFromStateData(data.hWVTStateData), 0, FALSE, 0),
            0)
            ->pCert;
    // Copies the encoded bytes out while the state is open, because the certificate context goes
    // away with it.
    der.assign(context->pbCertEncoded,
               context->pbCertEncoded + context->cbCertEncoded);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
  }
  // Built by hand with only the encoded bytes; the parsed information and the store are null, so
  // the names have to come from the encoding itself.
  CERT_CONTEXT context{X509_ASN_ENCODING, der.data(),
                       static_cast<DWORD>(der.size()), nullptr, nullptr};
  // Writable arrays, since the parameter is a plain void pointer and a string literal would not
  // convert to it.
  char organization[] = szOID_ORGANIZATION_NAME;
  char locality[] = "2.5.4.7";
  // The certificate has neither a locality nor an e-mail address; those rows expect an empty name,
  // not an error.
  struct Case {
    DWORD type;
    DWORD flags;
    void* parameter;
    std::u16string name;
  } cases[] = {
      {CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, u"Kest Test Signer"},
      {CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, u"Kest Test Signer"},
      {CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr,
       u"Kest Test Root"},
      {CERT_NAME_ATTR_TYPE, 0, organization, u"Kest Test"},
      {CERT_NAME_ATTR_TYPE, 0, locality, u""},
      {CERT_NAME_EMAIL_TYPE, 0, nullptr, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A call without a buffer returns the size needed, terminator included: 17 for "Kest Test
    // Signer", and 1 for a name that is absent.
    const DWORD needed =
        CertGetNameStringW(&context, c.type, c.flags, c.parameter, nullptr, 0);
    EXPECT_EQ(needed, c.name.size() + 1);
    // Filled with a character that no expected name contains, so a terminator that was not written
    // shows up in the comparison below.
    std::u16string buffer(needed, u'?');
    EXPECT_EQ(CertGetNameStringW(&context, c.type, c.flags, c.parameter,
                                 buffer.data(), needed),
              needed);
    EXPECT_EQ(buffer, c.name + u'\0');
  }
  // Cut to the buffer, always terminated.
  WCHAR small[5];
  // Five places hold four characters and the terminator. The call returns the 5 it wrote, not the
  // 17 the full name needs.
  EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                               nullptr, small, 5),
            5u);
  EXPECT_EQ(std::u16string(small), u"Kest");
  // A context without a certificate names nothing.
  CERT_CONTEXT empty{};
  EXPECT_EQ(CertGetNameStringW(&empty, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                               nullptr, nullptr, 0),
            1u);
}

TEST_F(TrustProviderTest, RefusesUnknownActionsAndArguments) {
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The action is judged before the rest of the structure, which is still all zero here.
  EXPECT_EQ(WinVerifyTrust(nullptr, &other, &data), TRUST_E_PROVIDER_UNKNOWN);
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, nullptr), E_INVALIDARG);
  // pFile is still null, so this error also shows that the subject kind is checked before the
  // pointer. The zero state action is WTD_STATEACTION_IGNORE, which does reach the verification.
  data.dwUnionChoice = WTD_CHOICE_CATALOG;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data),
            TRUST_E_SUBJECT_FORM_UNKNOWN);
  // Handles are keys to look up and are not dereferenced, so an arbitrary value is simply not
  // found.
  EXPECT_EQ(WTHelperProvDataFromStateData(reinterpret_cast<HANDLE>(0x1234)),
            nullptr);
}

}  // namespace
