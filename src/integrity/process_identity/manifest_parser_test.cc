// ParseManifest over documents, resources and files made by the test: the
// element rules, where the manifest is taken from, the file checks and the
// manifest file's integrity data.
#include "integrity/process_identity/manifest_parser.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/testing/pe_builder.h"
#include "platform/win32/testing/temp_folder.h"

namespace kest::desktop::libraries::process_identity {
namespace {

using ::kest::win32::testing::PeBuilder;

// Checks ParseManifest end to end, with real files in a temporary folder and small executables
// built by PeBuilder. Document wraps the elements under test in a valid root and Application, so a
// case spells out only what it varies; cases about the root itself write their XML in full. The
// fixture puts the files on disk and ParseFile takes the shortest route, a null module with a
// named file. Tests on the choice of source and on file errors call ParseManifest directly,
// because they vary the module and the paths.
std::string Document(const std::string& application) {
  return "<?xml version=\"1.0\"?>\n<Manifest version=\"1\"><Application>" +
         application + "</Application></Manifest>";
}

// Widens char by char, which is right for ASCII only; a UTF-8 sequence would become several wrong
// units.
std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Computes the expected hash with OpenSSL instead of the project's security::SHA256, so an error
// in that class cannot cancel itself out in the comparison.
std::string Sha256Base64(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         digest);
  return absl::Base64Escape(
      absl::string_view(reinterpret_cast<char*>(digest), sizeof(digest)));
}

class ManifestParserTest : public win32::testing::TempFolderTest {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(folder_.Child(name), std::ios::binary) << bytes;
    return folder_.Child(name);
  }

  // An executable with the manifest resource `resource` (none when nullopt).
  std::string WriteExecutable(const std::string& name,
                              std::optional<std::string> resource) {
    PeBuilder builder;
    builder.AddSection(".text", {0xC3});
    if (resource) {
      // Type and id must match what ReadManifestResource looks up, or the resource would count as
      // absent.
      builder.AddResource(24, kManifestResourceId,
                          std::vector<uint8_t>(resource->begin(), resource->end()));
    }
    const std::vector<uint8_t> bytes = builder.Build();
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }

  // Rewrites the same named.xml on each call. game.exe is never created: with a null module and a
  // named manifest, ParseManifest does not use the executable path.
  absl::Status ParseFile(const std::string& document, ManifestData* data,
                         IntegrityData* integrity = nullptr) {
    const std::string path = Write("named.xml", document);
    return ParseManifest(nullptr, folder_.WideChild("game.exe"), Wide(path),
                         data, integrity);
  }
};

TEST_F(ManifestParserTest, ElementRules) {
  // The defaults at the end let failing cases stop after the message, since the fields are not
  // compared for them.
  struct Case {
    const char* what;
    std::string document;
    absl::StatusCode code;
    std::string message;
    std::string package_name = "";
    std::optional<std::string> project_id = std::nullopt;
    bool developer_mode = false;
  };
  const absl::StatusCode kOk = absl::StatusCode::kOk;
  const absl::StatusCode kInternal = absl::StatusCode::kInternal;
  // The accepted documents come first, then the rejected ones in the order ReadManifestXml makes
  // its checks, then text that is not well-formed XML. That last group expects NotFound, while a
  // missing element or a wrong version expects Internal.
  const Case cases[] = {
      {"all fields",
       Document("<PackageName>com.example.game</PackageName>"
                "<KestArcadeServices><ProjectId>p-1</ProjectId>"
                "</KestArcadeServices><IsDeveloperMode>true</IsDeveloperMode>"),
       kOk, "", "com.example.game", "p-1", true},
      {"only the name", Document("<PackageName>a</PackageName>"), kOk, "", "a",
       std::nullopt, false},
      {"entity and blanks kept", Document("<PackageName> a&amp;b </PackageName>"),
       kOk, "", " a&b ", std::nullopt, false},
      {"first of several, others ignored",
       "<!-- c --><Manifest version=\"1\" other=\"x\"><Extra/><Application>"
       "<PackageName>first</PackageName><PackageName>second</PackageName>"
       "</Application><Application><PackageName>later</PackageName>"
       "</Application></Manifest>",
       kOk, "", "first", std::nullopt, false},
      {"empty project id", Document("<PackageName>a</PackageName>"
                                    "<KestArcadeServices><ProjectId/>"
                                    "</KestArcadeServices>"),
       kOk, "", "a", std::nullopt, false},
      {"project id outside its element",
       Document("<PackageName>a</PackageName><ProjectId>p</ProjectId>"), kOk,
       "", "a", std::nullopt, false},
      {"developer mode True", Document("<PackageName>a</PackageName>"
                                       "<IsDeveloperMode>True</IsDeveloperMode>"),
       kOk, "", "a", std::nullopt, false},
      {"developer mode 1", Document("<PackageName>a</PackageName>"
                                    "<IsDeveloperMode>1</IsDeveloperMode>"),
       kOk, "", "a", std::nullopt, false},
      {"developer mode with a blank",
       Document("<PackageName>a</PackageName>"
                "<IsDeveloperMode> true</IsDeveloperMode>"),
       kOk, "", "a", std::nullopt, false},
      {"developer mode empty", Document("<PackageName>a</PackageName>"
                                        "<IsDeveloperMode></IsDeveloperMode>"),
       kOk, "", "a", std::nullopt, false},
      {"root in lower case", "<manifest version=\"1\"/>", kInternal,
       "Missing 'Manifest' element"},
      {"no version", "<Manifest/>", kInternal,
       "Missing or unsupported 'version' attribute"},
      {"version 1.0", "<Manifest version=\"1.0\"/>", kInternal,
       "Missing or unsupported 'version' attribute"},
      {"version with a blank", "<Manifest version=\" 1\"/>", kInternal,
       "Missing or unsupported 'version' attribute"},
      {"no application", "<Manifest version=\"1\"><Other/></Manifest>",
       kInternal, "Missing 'Application' element"},
      {"no package name", Document("<Name>a</Name>"), kInternal,
       "Missing 'PackageName' element"},
      {"empty package name", Document("<PackageName></PackageName>"), kInternal,
       "Missing 'PackageName' text"},
      {"element never closed", "<Manifest version=\"1\"><Application>",
       absl::StatusCode::kNotFound, "Could not parse manifest"},
      {"not XML", "just text", absl::StatusCode::kNotFound,
       "Could not parse manifest"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the same expectations.
    SCOPED_TRACE(c.what);
    ManifestData data;
    const absl::Status status = ParseFile(c.document, &data);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    if (!status.ok()) continue;
    EXPECT_EQ(data.package_name(), c.package_name);
    // Compares presence, not just the value: an empty ProjectId element, or one outside
    // KestArcadeServices, must leave the field unset.
    EXPECT_EQ(data.has_kest_arcade_services_project_id(),
              c.project_id.has_value());
    if (c.project_id) {
      EXPECT_EQ(data.kest_arcade_services_project_id(), *c.project_id);
    }
    // The flag must be present even when the document has no IsDeveloperMode, because the parser
    // sets it on each success.
    EXPECT_TRUE(data.has_is_developer_mode());
    EXPECT_EQ(data.is_developer_mode(), c.developer_mode);
  }
}

TEST_F(ManifestParserTest, ResourceWinsOverTheFileBeside) {
  const std::string beside =
      Write("manifest.xml", Document("<PackageName>beside</PackageName>"));
  // Both executables lie in the folder that holds manifest.xml, so the embedded resource is the
  // only thing that decides which package name comes out.
  const std::string with = WriteExecutable(
      "with.exe", Document("<PackageName>embedded</PackageName>"));
  const std::string without = WriteExecutable("without.exe", std::nullopt);
  for (const std::string& exe : {with, without}) {
    SCOPED_TRACE(exe);
    const std::u16string path = Wide(exe);
    const HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // A null module would send ParseManifest straight to the file, and the embedded case would
    // then fail with a misleading name.
    ASSERT_NE(module, nullptr);
    ManifestData data;
    IntegrityData integrity;
    ASSERT_TRUE(ParseManifest(module, path, u"", &data, &integrity).ok());
    // The module can go before the results are checked, because the messages hold copies of the
    // manifest's text.
    FreeLibrary(module);
    if (exe == with) {
      EXPECT_EQ(data.package_name(), "embedded");
      // No path and no hash is how an embedded manifest shows itself; FillManifest relies on the
      // empty hash to report that no integrity data is available.
      EXPECT_FALSE(integrity.has_file_path());
      EXPECT_FALSE(integrity.has_sha256_hash());
    } else {
      EXPECT_EQ(data.package_name(), "beside");
      // ParseManifest cuts the executable path at its last separator and appends the name with a
      // backslash, so the expected path is joined the same way.
      EXPECT_EQ(integrity.file_path(), folder_.path() + "\\manifest.xml");
      EXPECT_EQ(integrity.sha256_hash(),
                Sha256Base64(Document("<PackageName>beside</PackageName>")));
      // A SHA-256 digest has 32 bytes, and padded base64 writes 4 characters for each started
      // group of 3: 11 groups, 44 characters.
      EXPECT_EQ(integrity.sha256_hash().size(), 44u);
      // ParseManifest fills only the path and the hash and leaves the status field alone.
      EXPECT_FALSE(integrity.has_integrity_status());
    }
  }
  // A named path is read when no module is given, and the resource's
  // failures fall back to the file: an empty resource here.
  const std::string named =
      Write("named.xml", Document("<PackageName>named</PackageName>"));
  const std::string empty_resource = WriteExecutable("empty.exe", "");
  const HMODULE module = LoadLibraryExW(Wide(empty_resource).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE);
  ManifestData data;
  EXPECT_TRUE(ParseManifest(module, Wide(empty_resource), Wide(named), &data,
                            nullptr)
                  .ok());
  FreeLibrary(module);
  EXPECT_EQ(data.package_name(), "named");
  // with.exe does carry a manifest, but without a module its resource is not looked at, so the
  // named file is used.
  ASSERT_TRUE(ParseManifest(nullptr, Wide(with), Wide(named), &data, nullptr).ok());
  EXPECT_EQ(data.package_name(), "named");
}

TEST_F(ManifestParserTest, FileFailures) {
  const std::string empty = Write("empty.xml", "");
  struct Case {
    std::u16string executable, manifest;
    absl::StatusCode code;
    std::string message;
  };
  const std::string missing = folder_.Child("missing.xml");
  // The bare "game.exe" fails because it has no folder in which to look for manifest.xml. The bare
  // "x" gets past that point, since a named manifest makes the folder unnecessary. The last case
  // names a folder, which CreateFileW does not open with the flags used here.
  const Case cases[] = {
      {u"game.exe", u"", absl::StatusCode::kInternal, "Invalid executable path"},
      {u"x", Wide(missing), absl::StatusCode::kNotFound,
       "Could not open manifest file: " + missing},
      {u"x", Wide(empty), absl::StatusCode::kNotFound,
       "Manifest file is empty or size is invalid"},
      {u"x", Wide(folder_.path()), absl::StatusCode::kNotFound,
       "Could not open manifest file: " + folder_.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ManifestData data;
    IntegrityData integrity;
    const absl::Status status =
        ParseManifest(nullptr, c.executable, c.manifest, &data, &integrity);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    // The path and hash are filled in only after a complete read, so a file that fails earlier
    // leaves no trace in the integrity data.
    EXPECT_FALSE(integrity.has_file_path());
  }

  // Above 4 GiB - 1 (a sparse file): refused before anything is read.
  const std::string huge = folder_.Child("huge.xml");
  const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data, so the file takes up almost no disk space. 4294967296 is
  // one more than kMaxManifestSize and so the smallest size refused.
  ASSERT_EQ(::ftruncate(fd, off_t{4294967296}), 0);
  ::close(fd);
  ManifestData data;
  const absl::Status status =
      ParseManifest(nullptr, u"x", Wide(huge), &data, nullptr);
  // A file that is too large exists and can be opened, so it is Internal, unlike the missing and
  // empty files above.
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(status.message(),
            "Manifest file size exceeds maximum readable size (4294967295 "
            "bytes): " + huge);
}

TEST_F(ManifestParserTest, FileIsHashedBeforeTheXmlIsParsed) {
  const std::string broken = "<Manifest version=\"1\"><Application>";
  ManifestData data;
  IntegrityData integrity;
  // This NotFound comes from the XML parser and not from opening the file, as the hash and path
  // below show: they are set only once the file has been read in full.
  EXPECT_EQ(ParseFile(broken, &data, &integrity).code(),
            absl::StatusCode::kNotFound);
  EXPECT_EQ(integrity.sha256_hash(), Sha256Base64(broken));
  EXPECT_EQ(integrity.file_path(), folder_.Child("named.xml"));
}

}  // namespace
}  // namespace kest::desktop::libraries::process_identity
