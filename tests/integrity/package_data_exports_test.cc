// ffi_GetPackageVerifierData through the built shared library, as the host
// calls it: this test process stands for a packaged one through the image
// map test hook of libkest_win32.so, with PE fixtures signed at test time.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "absl/flags/reflection.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/pe_builder.h"
#include "platform/win32/testing/temp_folder.h"
#include "tests/bridge/native_library.h"
#include "tests/support/authenticode_signer.h"
#include "tests/support/reflected_message.h"

namespace kest::testing {
namespace {

using ::kest::win32::testing::TempFolder;

using Decoded = ::kest::testing::ReflectedMessage;

// The tests build PE files, map one of them to a process id through the hook and read back what
// ffi_GetPackageVerifierData reports for that process. The suite shares one signer, while each
// test gets its own scratch folder with a signed game, an unsigned one and a manifest file. Get
// does the mapping, the call, the parsing and the freeing, and returns a message that is read by
// field name. The mapping is process-wide state, so TearDown removes it before the next test. The
// small wire-format writers above the fixture encode the manifest locations argument.
constexpr int kNotFound = 2;
constexpr int kInternal = 1;

// Writes seven bits at a time, lowest first, with the top bit set on each byte but the last. For
// 300 the first byte is 0xac, the cast dropping the higher bits, and the rest, 2, is the second.
void PutVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Wire type 2 means length-delimited, so field 1 gets the tag 0x0a and field 2 gets 0x12. It
// serves for strings and nested messages alike.
void PutField(int number, const std::string& bytes, std::string* out) {
  PutVarint(static_cast<uint64_t>(number) << 3 | 2, out);
  PutVarint(bytes.size(), out);
  out->append(bytes);
}

// The export fills this in through a pointer, so the layout has to match what it writes. The
// buffer in data is released with free_handle.
struct Result {
  unsigned char* data;
  uint64_t length;
};
using GetPackageDataFunction = void (*)(Result*, uint32_t, const char*);
using MapImageFunction = void (*)(uint32_t, const char*);

constexpr int kManifestResourceId = 22756;
constexpr uint16_t kManifestType = 24;

// The name goes into the XML without escaping, so it must not contain characters such as < or &.
std::string Document(const std::string& name) {
  return "<?xml version=\"1.0\"?><Manifest version=\"1\"><Application>"
         "<PackageName>" + name + "</PackageName><IsDeveloperMode>true"
         "</IsDeveloperMode></Application></Manifest>";
}

// The 32 digest bytes become 44 characters, the last of them an "=" for padding.
std::string Sha256Base64(const std::vector<uint8_t>& bytes) {
  unsigned char digest[32];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr);
  return absl::Base64Escape(
      absl::string_view(reinterpret_cast<const char*>(digest), 32));
}

// Base64 of a ManifestLocations holding the pairs in order.
std::string Locations(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Each pair becomes a nested message, appended as another field 1. Order and duplicates are
  // kept, which the "later entry wins" case needs.
  std::string locations;
  for (const auto& [executable, manifest] : pairs) {
    std::string location;
    PutField(1, executable, &location);
    PutField(2, manifest, &location);
    PutField(1, location, &locations);
  }
  return absl::Base64Escape(locations);
}

class PackageDataExportsTest : public ::testing::Test {
 protected:
  // The signer works in this folder, so the folder is made first and, below, deleted last.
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
    NativeLibrary::Get().Bind(get_package_data_, "ffi_GetPackageVerifierData");
    // Loading a library that is already in the process returns the same copy, so the hook changes
    // the image map that the export sees. The handle is not closed, which keeps map_image_ valid.
    void* win32 = dlopen(KEST_WIN32_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(win32, nullptr) << dlerror();
    map_image_ = reinterpret_cast<MapImageFunction>(
        dlsym(win32, "KestMapProcessImageForTesting"));
    ASSERT_NE(map_image_, nullptr);
    absl::CommandLineFlag* roots =
        absl::FindCommandLineFlag("authenticode_trusted_roots");
    ASSERT_NE(roots, nullptr);
    std::string error;
    // The signer's root exists only for this run, so it is handed over through the flag before a
    // test asks for signatures.
    ASSERT_TRUE(roots->ParseFrom(signer_->trusted_root(), &error)) << error;

    // A signed game with an embedded manifest, and an unsigned one without.
    const std::string manifest = Document("com.example.embedded");
    // The manifest has to be in the image before signing, because the signature covers the file's
    // contents and a later change would break it.
    kest::win32::testing::PeBuilder builder(/*pe32_plus=*/true);
    builder.AddSection(".text", std::vector<uint8_t>(2048, 0xc3))
        .AddResource(kManifestType, kManifestResourceId,
                     std::vector<uint8_t>(manifest.begin(), manifest.end()));
    const std::string unsigned_game = scratch_.Child("unsigned.exe");
    game_ = scratch_.Child("game.exe");
    ASSERT_TRUE(WriteBytes(unsigned_game, builder.Build()));
    // Reads the unsigned file and writes the signed one to game_, the path that the tests map.
    ASSERT_TRUE(signer_->Sign(signer_->rsa(), unsigned_game, game_));
    plain_ = scratch_.Child("plain.exe");
    ASSERT_TRUE(WriteBytes(plain_, SampleImage()));
    const std::string file_manifest = Document("com.example.file");
    manifest_file_ = scratch_.Child("named.xml");
    ASSERT_TRUE(WriteBytes(manifest_file_, std::vector<uint8_t>(
                                               file_manifest.begin(),
                                               file_manifest.end())));
  }

  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, possibly before the hook was found,
    // hence the null check. A null path removes the mapping, which would otherwise carry over into
    // the next test.
    if (map_image_ != nullptr) map_image_(Self(), nullptr);
  }

  static uint32_t Self() { return static_cast<uint32_t>(::getpid()); }

  // The result for `process_id` after mapping it to `image` (none: as is).
  Decoded Get(const std::string& image, const char* locations,
              uint32_t process_id = Self()) {
    // An empty image leaves the mapping alone, which lets a test ask about an unmapped process.
    if (!image.empty()) map_image_(process_id, image.c_str());
    Result result{nullptr, 0};
    get_package_data_(&result, process_id, locations);
    EXPECT_NE(result.data, nullptr);
    // Parsing has to come before free_handle, since it reads the library's buffer.
    const google::protobuf::Message* message =
        parser_.Parse(result.data, result.length);
    NativeLibrary::Get().free_handle(result.data);
    // ASSERT macros need a function that returns void, so a result that does not parse ends the
    // process instead.
    if (message == nullptr) std::abort();
    return Decoded(message);
  }

  ReflectedParser parser_{
      "kest.desktop.libraries.process_identity.PackageDataResult"};

  // Created in SetUpTestSuite and shared by the tests. scratch_ below belongs to the fixture
  // object, which is new for each test.
  static TempFolder* folder_;
  static AuthenticodeSigner* signer_;
  TempFolder scratch_;
  GetPackageDataFunction get_package_data_ = nullptr;
  MapImageFunction map_image_ = nullptr;
  std::string game_, plain_, manifest_file_;
};

TempFolder* PackageDataExportsTest::folder_ = nullptr;
AuthenticodeSigner* PackageDataExportsTest::signer_ = nullptr;

TEST_F(PackageDataExportsTest, SignedGameWithEmbeddedManifest) {
  // Without locations the manifest comes from the executable's own resource.
  const Decoded result = Get(game_, nullptr);
  ASSERT_TRUE(result.has("package_data")) << result.debug();
  const Decoded data = result["package_data"];
  EXPECT_EQ(data.text("executable_path"), game_);
  ASSERT_TRUE(data.has("manifest_data"));
  EXPECT_EQ(data["manifest_data"].text("package_name"), "com.example.embedded");
  EXPECT_TRUE(data["manifest_data"].flag("is_developer_mode"));
  // An embedded manifest has no file of its own to hash, so its integrity part is an error while
  // manifest_data is still filled in.
  ASSERT_TRUE(data.has("manifest_integrity_data_error"));
  EXPECT_EQ(data["manifest_integrity_data_error"].enum_value("error_code"), kNotFound);
  EXPECT_EQ(data["manifest_integrity_data_error"].text("message"),
            "Manifest integrity data not available (embedded manifest only)");
  ASSERT_TRUE(data.has("signatures_data"));
  ASSERT_EQ(data["signatures_data"].size("public_key_data"), 1);
  const Decoded key = data["signatures_data"].at("public_key_data", 0);
  EXPECT_EQ(key.text("subject_name"), "Kest Test Signer");
  EXPECT_EQ(key.text("issuer_name"), "Kest Test Root");
  // A SHA-256 digest is 256 bits; at 6 bits a character that takes 43 characters without padding.
  // The file hashes below are padded and have 44.
  EXPECT_EQ(key.text("spki_sha256").size(), 43u);
  ASSERT_TRUE(data.has("executable_integrity_data"));
  const Decoded hash = data["executable_integrity_data"];
  EXPECT_EQ(hash.text("file_path"), game_);
  // Hashes the signed file as it is on disk, signature included.
  EXPECT_EQ(hash.text("sha256_hash"), Sha256Base64(ReadBytes(game_)));
  EXPECT_FALSE(hash.has("integrity_status"));
}

// Keys match the final path without regard to ASCII case only; the later
// of two identical keys wins; an empty or undecodable text names nothing.
TEST_F(PackageDataExportsTest, ManifestLocations) {
  // The whole path is changed, folders included, so the match cannot depend on the file name
  // alone.
  std::string upper = game_;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  std::string backslashed = game_;
  // Replacing one separator is enough to show that the two kinds are not treated as equal.
  backslashed[backslashed.rfind('/')] = '\\';
  struct Case {
    const char* what;
    std::string locations;
    // True when the named file must supply the manifest, false when the embedded one is used.
    // Locations that cannot be used therefore fall back and do not fail the call. In the "later
    // entry wins" case the first entry names a missing file, so using it would show as an error.
    bool from_file;
  } cases[] = {
      {"case differs", Locations({{upper, manifest_file_}}), true},
      {"separator differs", Locations({{backslashed, manifest_file_}}), false},
      {"later entry wins",
       Locations({{game_, scratch_.Child("missing.xml")}, {game_, manifest_file_}}),
       true},
      {"empty manifest path", Locations({{game_, ""}}), false},
      {"not base64", "%%%", false},
      {"not a message", absl::Base64Escape("\xff\xff"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded result = Get(game_, c.locations.c_str());
    ASSERT_TRUE(result.has("package_data"));
    const Decoded data = result["package_data"];
    ASSERT_TRUE(data.has("manifest_data")) << data.debug();
    EXPECT_EQ(data["manifest_data"].text("package_name"),
              c.from_file ? "com.example.file" : "com.example.embedded");
    // A manifest from a file can be hashed, so its integrity data is present in exactly those
    // cases.
    EXPECT_EQ(data.has("manifest_integrity_data"), c.from_file);
    if (c.from_file) {
      EXPECT_EQ(data["manifest_integrity_data"].text("file_path"), manifest_file_);
      EXPECT_EQ(data["manifest_integrity_data"].text("sha256_hash"),
                Sha256Base64(ReadBytes(manifest_file_)));
    }
  }
}

// The image has no signature and its manifest entry names a missing file, so three steps fail.
// Each puts an error in its own field, and the executable's hash is still reported.
TEST_F(PackageDataExportsTest, StepFailuresStayInsideThePackageData) {
  const std::string missing = scratch_.Child("missing.xml");
  // The encoded locations are a temporary that lives until the end of this statement, long enough
  // for the call.
  const Decoded result = Get(plain_, Locations({{plain_, missing}}).c_str());
  ASSERT_TRUE(result.has("package_data"));
  const Decoded data = result["package_data"];
  struct Case {
    const char* field;
    std::string message;
  } cases[] = {
      {"manifest_data_error",
       "Failed to parse manifest: Could not open manifest file: " + missing},
      {"manifest_integrity_data_error",
       "Failed to parse manifest hash: Could not open manifest file: " + missing},
      {"signatures_data_error",
       "Failed to parse Authenticode signature: Could not extract signature "
       "from executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_TRUE(data.has(c.field)) << data.debug();
    EXPECT_EQ(data[c.field].enum_value("error_code"), kNotFound);
    EXPECT_EQ(data[c.field].text("message"), c.message);
  }
  EXPECT_EQ(data["executable_integrity_data"].text("sha256_hash"),
            Sha256Base64(ReadBytes(plain_)));
}

TEST_F(PackageDataExportsTest, WholeCallFailures) {
  // No such process.
  Decoded result = Get("", nullptr, 0x7ffffff0u);
  ASSERT_TRUE(result.has("error"));
  EXPECT_EQ(result["error"].enum_value("error_code"), kNotFound);
  EXPECT_EQ(result["error"].text("message"),
            "Failed to get package data: Could not open process (error 87)");
  // This process's own image is ELF: no module loads from it.
  result = Get("", nullptr);
  ASSERT_TRUE(result.has("error"));
  EXPECT_EQ(result["error"].enum_value("error_code"), kInternal);
  // Compared up to the first slash of the path, as the rest depends on where the test binary lies.
  EXPECT_TRUE(absl::StartsWith(result["error"].text("message"),
                               "Failed to get package data: LoadLibraryExW "
                               "failed (error 193) for path /"))
      << result["error"].text("message");
  // A null result record is left alone.
  get_package_data_(nullptr, Self(), nullptr);
}

}  // namespace
}  // namespace kest::testing
