// The package-data step over a fixture made for the run in a temporary
// folder, which is removed afterwards.
#include "tools/host/package_steps.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "absl/flags/reflection.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "platform/win32/testing/pe_builder.h"
#include "tests/support/authenticode_signer.h"
#include "tests/support/reflected_message.h"
#include "tools/host/host_output.h"

namespace kest::host {
namespace {

using ::kest::testing::ReflectedMessage;

// Signs an executable image made at run time, has this process's id mapped to it and prints what
// the library then reports for that id. Bind must come first and needs both libraries already
// loaded; Run builds the image, sets the trusted root, maps the process and asks twice, without
// and with a manifest location. Each answer is parsed by reflection, printed part by part and
// checked against the image's path. The temporary folder lives until Run returns, because the
// library and the host's own digest both read files in it.
constexpr int kManifestResourceId = 22756;
constexpr uint16_t kManifestResourceType = 24;

std::string Manifest(const std::string& package, bool developer_mode) {
  return absl::StrCat(
      "<?xml version=\"1.0\"?>\n<Manifest version=\"1\"><Application>"
      "<PackageName>", package, "</PackageName><KestArcadeServices><ProjectId>"
      "project-7</ProjectId></KestArcadeServices><IsDeveloperMode>",
      developer_mode ? "true" : "false",
      "</IsDeveloperMode></Application></Manifest>");
}

// The digest is in base64 so that it compares directly with the sha256_hash text of the result.
std::string FileSha256(const std::string& path) {
  const std::vector<uint8_t> bytes = kest::testing::ReadBytes(path);
  unsigned char digest[32];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr);
  return absl::Base64Escape(
      absl::string_view(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

// A ManifestLocations with one pair, in base64, written field by field.
std::string OneLocation(const std::string& executable, const std::string& manifest) {
  // Encodes a length-delimited field. The tag is written as a single byte, which holds for field
  // numbers up to 15: number 1 gives 0x0A and number 2 gives 0x12.
  auto field = [](int number, const std::string& bytes) {
    std::string out(1, static_cast<char>(number << 3 | 2));
    // The length is a varint, low seven bits first: 200 becomes 0xC8 0x01. The test sits at the
    // end of the body so that an empty string still writes its one zero byte.
    for (size_t size = bytes.size(); ; size >>= 7) {
      out.push_back(static_cast<char>((size & 0x7f) | (size >= 0x80 ? 0x80 : 0)));
      if (size < 0x80) break;
    }
    return out + bytes;
  };
  // The inner call pair makes the executable and manifest entry; the outer call wraps it as the
  // first element of the list.
  return absl::Base64Escape(field(1, field(1, executable) + field(2, manifest)));
}

std::string ErrorText(const ReflectedMessage& error) {
  return absl::StrCat("error ", error.enum_value("error_code"), ": ",
                      error.text("message"));
}

// The error field is looked at first and replaces the path and hash when present. Otherwise the
// file at the reported path is hashed again here. A difference shows up in the printed line but
// does not fail the step.
void PrintIntegrity(const char* what, const ReflectedMessage& data,
                    const char* field, const char* error_field) {
  if (data.has(error_field)) {
    PrintLine(absl::StrCat("  ", what, ": ", ErrorText(data[error_field])));
    return;
  }
  const ReflectedMessage integrity = data[field];
  const std::string path = integrity.text("file_path");
  const std::string hash = integrity.text("sha256_hash");
  PrintLine(absl::StrCat("  ", what, ": ", path, " SHA-256 ", hash,
                         FileSha256(path) == hash ? " (the host's own digest agrees)"
                                                  : " (the host's own digest DIFFERS)"));
}

// Each part of the result carries either its data or its own error, so a failed part is printed as
// an error and the remaining parts still follow.
void PrintData(const ReflectedMessage& data) {
  PrintLine(absl::StrCat("  executable: ", data.text("executable_path")));
  if (data.has("manifest_data_error")) {
    PrintLine(absl::StrCat("  manifest: ", ErrorText(data["manifest_data_error"])));
  } else {
    const ReflectedMessage manifest = data["manifest_data"];
    PrintLine(absl::StrCat(
        "  manifest: package ", manifest.text("package_name"), ", project id ",
        manifest.has("kest_arcade_services_project_id")
            ? manifest.text("kest_arcade_services_project_id")
            : "(none)",
        ", developer mode ", manifest.flag("is_developer_mode") ? "on" : "off"));
  }
  PrintIntegrity("manifest file", data, "manifest_integrity_data",
                 "manifest_integrity_data_error");
  if (data.has("signatures_data_error")) {
    PrintLine(absl::StrCat("  signers: ", ErrorText(data["signatures_data_error"])));
  } else {
    const ReflectedMessage signatures = data["signatures_data"];
    // Signers are numbered from 1 in the order of the result; an empty list prints no signer line.
    for (int i = 0; i < signatures.size("public_key_data"); ++i) {
      const ReflectedMessage key = signatures.at("public_key_data", i);
      PrintLine(absl::StrCat("  signer ", i + 1, ": subject \"",
                             key.text("subject_name"), "\", issuer \"",
                             key.text("issuer_name"), "\", SPKI SHA-256 ",
                             key.text("spki_sha256")));
    }
  }
  PrintIntegrity("executable file", data, "executable_integrity_data",
                 "executable_integrity_data_error");
}

}  // namespace

absl::StatusOr<std::unique_ptr<PackageSteps>> PackageSteps::Bind(
    const std::string& library_path) {
  // RTLD_NOLOAD yields a handle only if the library is already in the process. The step must reach
  // that same copy, since the flag and the image mapping set later are state inside the process.
  void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  const std::string win32_path =
      (std::filesystem::path(library_path).parent_path() / "libkest_win32.so").string();
  void* win32 = dlopen(win32_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr || win32 == nullptr) {
    return absl::FailedPreconditionError(
        absl::StrCat("the library is not loaded: ", library_path));
  }
  // The constructor is private, which std::make_unique cannot reach, hence the plain new.
  std::unique_ptr<PackageSteps> steps(new PackageSteps);
  // Viewing each member as a void* slot lets one loop fill pointers of three different function
  // types.
  struct {
    void* library;
    const char* name;
    void** slot;
  } const symbols[] = {
      {library, "ffi_GetPackageVerifierData",
       reinterpret_cast<void**>(&steps->get_package_data_)},
      {library, "ffi_FreeHandle", reinterpret_cast<void**>(&steps->free_handle_)},
      {win32, "KestMapProcessImageForTesting",
       reinterpret_cast<void**>(&steps->map_process_image_)},
  };
  for (const auto& symbol : symbols) {
    *symbol.slot = dlsym(symbol.library, symbol.name);
    // The first missing symbol ends the binding and drops the half-filled object, so a returned
    // PackageSteps has all three pointers set.
    if (*symbol.slot == nullptr) {
      return absl::NotFoundError(absl::StrCat("the library lacks ", symbol.name));
    }
  }
  return steps;
}

bool PackageSteps::Handles(const std::string& step) { return step == "package-data"; }

// The step name is not looked at here; the caller is expected to have asked Handles first.
absl::Status PackageSteps::Run(const std::string& /*step*/) {
  std::string folder = std::filesystem::temp_directory_path() / "kest-host-package.XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer, and
  // folder holds the real name afterwards.
  if (mkdtemp(folder.data()) == nullptr) {
    return absl::InternalError("cannot make a temporary folder");
  }
  // Created once the folder exists, so every later return removes it. It is declared before the
  // signer and therefore destroyed after it. The error_code overload of remove_all reports a
  // failed removal without throwing from the destructor.
  struct Cleanup {
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  } cleanup{folder};

  kest::testing::AuthenticodeSigner signer(folder);
  if (!signer.ok()) return absl::InternalError("openssl could not make the test roots");
  // The library trusts no root unless a deployment sets one; the host
  // trusts this run's test root.
  absl::CommandLineFlag* roots = absl::FindCommandLineFlag("authenticode_trusted_roots");
  std::string error;
  if (roots == nullptr || !roots->ParseFrom(signer.trusted_root(), &error)) {
    return absl::NotFoundError("cannot set the library's authenticode_trusted_roots");
  }
  // The embedded manifest and the file written further down differ in package name and developer
  // mode, so the output shows which of the two the library used.
  const std::string embedded = Manifest("com.example.game", false);
  kest::win32::testing::PeBuilder builder(/*pe32_plus=*/true);
  builder.AddSection(".text", std::vector<uint8_t>(4096, 0xc3))
      .AddResource(kManifestResourceType, kManifestResourceId,
                   std::vector<uint8_t>(embedded.begin(), embedded.end()));
  const std::string image = folder + "/unsigned.exe";
  const std::string once = folder + "/signed-once.exe";
  const std::string game = folder + "/game.exe";
  // The order matters, as each step reads the file the one before it wrote: unsigned.exe, then
  // signed-once.exe, then game.exe. The || chain stops at the first failure. The second signature
  // is nested, so the first one stays in the image.
  if (!kest::testing::WriteBytes(image, builder.Build()) ||
      !signer.Sign(signer.rsa(), image, once) ||
      !signer.Sign(signer.second_rsa(), once, game, /*nest=*/true, "sha512")) {
    return absl::InternalError("osslsigncode could not sign the game image");
  }
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  // The mapping has to be in place before the library is asked about this process id.
  map_process_image_(pid, game.c_str());
  PrintLine(absl::StrCat("package fixture: ", game, " (",
                         std::filesystem::file_size(game),
                         " bytes) with an embedded manifest, signed by \"Kest Test "
                         "Signer\" with \"Kest Second Signer\" nested; process ",
                         pid, " (this host) mapped to it"));

  absl::Status status = PrintPackageData(nullptr, game);
  // The named location is tried only if the first call passed, and its status then becomes the
  // step's result.
  if (status.ok()) {
    const std::string named = folder + "/game-manifest.xml";
    const std::string text = Manifest("com.example.game.dev", true);
    kest::testing::WriteBytes(named, std::vector<uint8_t>(text.begin(), text.end()));
    status = PrintPackageData(OneLocation(game, named).c_str(), game);
  }
  // Reached whether the calls above passed or failed, since neither returns early, and it runs
  // before the folder with the image is removed.
  map_process_image_(pid, nullptr);
  return status;
}

absl::Status PackageSteps::PrintPackageData(const char* locations,
                                            const std::string& executable) {
  PrintLine(locations == nullptr
                ? "package data of this process, no manifest location given:"
                : "package data of this process, its manifest at a location the host names:");
  HostSerializedData result{nullptr, 0};
  get_package_data_(&result, static_cast<uint32_t>(::getpid()), locations);
  kest::testing::ReflectedParser parser(
      "kest.desktop.libraries.process_identity.PackageDataResult");
  const google::protobuf::Message* message = parser.Parse(result.data, result.length);
  // The buffer belongs to the library and goes back through its own free function. This comes
  // after parsing, which reads it, and before the null check, so the failing path releases it too.
  free_handle_(result.data);
  if (message == nullptr) return absl::DataLossError("the result does not parse");
  const ReflectedMessage reflected(message);
  // An error for the call as a whole ends the step, unlike the errors of single parts, which
  // PrintData merely prints.
  if (reflected.has("error")) {
    PrintLine(absl::StrCat("  ", ErrorText(reflected["error"])));
    return absl::InternalError("the package data call failed");
  }
  const ReflectedMessage data = reflected["package_data"];
  PrintData(data);
  // A match shows that the library described the mapped image and not the host's real executable.
  // The check follows the printing so that a wrong answer can still be seen in the output.
  if (data.text("executable_path") != executable) {
    return absl::DataLossError("the executable path is not the fixture's");
  }
  return absl::OkStatus();
}

}  // namespace kest::host
