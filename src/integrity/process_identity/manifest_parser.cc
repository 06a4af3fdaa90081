// ParseManifest: the resource or the file read whole, hashed when it is a
// file, then checked element by element with tinyxml2.
#include "integrity/process_identity/manifest_parser.h"

#include <tinyxml2.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_format.h"
#include "integrity/process_identity/string_conversion.h"
#include "integrity/security/sha256.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/winuser.h"

namespace kest::desktop::libraries::process_identity {
namespace {

// Finds a package manifest, loads it whole into memory and copies the recognised elements into
// ManifestData. ParseManifest tries the module's resource first and turns to a file when that
// yields nothing; both sources end in the same XML check. Only the file route fills IntegrityData,
// from the very bytes that are parsed afterwards, so hash and content belong to one read. Failures
// travel as absl statuses whose code tells NotFound from Internal, a distinction that
// SetPackageDataError passes on.
constexpr uint64_t kMaxManifestSize = 4294967295u;

// The bytes of the embedded manifest, or nullopt when any step fails.
std::optional<std::string> ReadManifestResource(HMODULE module) {
  const HRSRC resource =
      FindResourceA(module, MAKEINTRESOURCEA(kManifestResourceId), RT_MANIFEST);
  if (resource == nullptr) return std::nullopt;
  const DWORD size = SizeofResource(module, resource);
  if (size == 0) return std::nullopt;
  const HGLOBAL loaded = LoadResource(module, resource);
  if (loaded == nullptr) return std::nullopt;
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return std::nullopt;
  // Copied because the resource memory belongs to the module and goes away with FreeLibrary.
  return std::string(static_cast<const char*>(bytes), size);
}

// Closes the handle on each return of ReadManifestFile. It is built only after the
// INVALID_HANDLE_VALUE check, since the destructor closes without testing, and it cannot be
// copied, which would close the handle twice.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE handle) : handle_(handle) {}
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  ~HandleCloser() { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

// The whole manifest file; `path_text` is its path for the messages.
absl::StatusOr<std::string> ReadManifestFile(const std::u16string& path,
                                             const std::string& path_text) {
  // Sharing for reading only keeps others from opening the file for writing while this handle is
  // open, so the size taken below still fits the bytes read.
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return absl::NotFoundError(
        absl::StrFormat("Could not open manifest file: %s", path_text));
  }
  HandleCloser closer(file);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    return absl::InternalError(
        absl::StrFormat("Could not get manifest file size: %s", path_text));
  }
  if (size.QuadPart < 1) {
    return absl::NotFoundError("Manifest file is empty or size is invalid");
  }
  // ReadFile takes its length as a 32-bit DWORD, so 4294967295 is the largest size one call can
  // ask for. 4294967296 would become 0 in the cast below. The check for sizes under 1 comes first,
  // so no negative value reaches the unsigned cast.
  if (static_cast<uint64_t>(size.QuadPart) > kMaxManifestSize) {
    return absl::InternalError(absl::StrFormat(
        "Manifest file size exceeds maximum readable size (%u bytes): %s",
        kMaxManifestSize, path_text));
  }
  const DWORD expected = static_cast<DWORD>(size.QuadPart);
  std::string bytes;
  // The size comes from the file, so running out of memory is reported as a status instead of an
  // exception leaving the parser.
  try {
    bytes.assign(expected, '\0');
  } catch (const std::bad_alloc&) {
    return absl::InternalError(absl::StrFormat(
        "Could not allocate %u bytes for manifest file: %s", expected,
        path_text));
  }
  DWORD read = 0;
  if (!ReadFile(file, bytes.data(), expected, &read, nullptr)) {
    return absl::InternalError("Could not read manifest file");
  }
  // ReadFile can succeed with fewer bytes than asked for. The rest of the buffer would then still
  // be the zeros from assign, and they would be hashed and parsed as content.
  if (read != expected) {
    return absl::InternalError(absl::StrFormat(
        "Failed to read the entire manifest file. Expected %lld bytes, but "
        "read %u bytes.",
        static_cast<long long>(size.QuadPart), read));
  }
  return bytes;
}

void SetIntegrityData(const std::string& path_text, const std::string& bytes,
                      IntegrityData* integrity_data) {
  integrity_data->set_file_path(path_text);
  security::SHA256 hasher;
  hasher.Update(absl::MakeConstSpan(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  const absl::Span<const uint8_t> digest = hasher.Digest();
  integrity_data->set_sha256_hash(absl::Base64Escape(absl::string_view(
      reinterpret_cast<const char*>(digest.data()), digest.size())));
}

absl::Status ReadManifestXml(const std::string& bytes,
                             ManifestData* manifest_data) {
  // The document owns the elements and texts that the pointers below refer to; the setters copy
  // the strings, so nothing outlives it. Entities are decoded and blanks kept: " a&amp;b " is
  // stored as " a&b ".
  tinyxml2::XMLDocument document(/*processEntities=*/true,
                                 tinyxml2::PRESERVE_WHITESPACE);
  if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
    return absl::NotFoundError("Could not parse manifest");
  }
  // Skips the XML declaration and comments, so these may stand before the root. Names are compared
  // exactly, case included.
  const tinyxml2::XMLElement* root = document.FirstChildElement();
  if (root == nullptr || std::strcmp(root->Name(), "Manifest") != 0) {
    return absl::InternalError("Missing 'Manifest' element");
  }
  const char* version = root->Attribute("version");
  if (version == nullptr || std::strcmp(version, "1") != 0) {
    return absl::InternalError("Missing or unsupported 'version' attribute");
  }
  const tinyxml2::XMLElement* application =
      root->FirstChildElement("Application");
  if (application == nullptr) {
    return absl::InternalError("Missing 'Application' element");
  }
  const tinyxml2::XMLElement* package_name =
      application->FirstChildElement("PackageName");
  if (package_name == nullptr) {
    return absl::InternalError("Missing 'PackageName' element");
  }
  if (package_name->GetText() == nullptr) {
    return absl::InternalError("Missing 'PackageName' text");
  }
  // The last required value. No check after this one can fail, so an error from this function
  // leaves manifest_data as it was.
  manifest_data->set_package_name(package_name->GetText());
  if (const tinyxml2::XMLElement* services =
          application->FirstChildElement("KestArcadeServices")) {
    const tinyxml2::XMLElement* project = services->FirstChildElement("ProjectId");
    // A missing or empty ProjectId leaves the field unset, not set to an empty string, so callers
    // can test its presence.
    if (project != nullptr && project->GetText() != nullptr) {
      manifest_data->set_kest_arcade_services_project_id(project->GetText());
    }
  }
  const tinyxml2::XMLElement* developer_mode =
      application->FirstChildElement("IsDeveloperMode");
  // Set on every success, even without the element. Only the exact text "true" counts; "True", "1"
  // and " true" all give false.
  manifest_data->set_is_developer_mode(
      developer_mode != nullptr && developer_mode->GetText() != nullptr &&
      std::strcmp(developer_mode->GetText(), "true") == 0);
  return absl::OkStatus();
}

}  // namespace

absl::Status ParseManifest(HMODULE module, const std::u16string& executable_path,
                           const std::u16string& manifest_path,
                           ManifestData* manifest_data,
                           IntegrityData* integrity_data) {
  std::u16string file_path = manifest_path;
  if (file_path.empty()) {
    // Either slash may end the folder: "C:\Games\g.exe" gives "C:\Games\manifest.xml". This runs
    // before the resource is tried, so without a named manifest a bare file name fails even if the
    // module has a manifest.
    const std::u16string::size_type separator =
        executable_path.find_last_of(u"\\/");
    if (separator == std::u16string::npos) {
      return absl::InternalError("Invalid executable path");
    }
    file_path = executable_path.substr(0, separator) + u"\\manifest.xml";
  }
  std::optional<std::string> bytes;
  // Only a resource that cannot be read or is empty leads to the file. One that is read but is bad
  // XML fails in ReadManifestXml with no second try.
  if (module != nullptr) bytes = ReadManifestResource(module);
  if (!bytes) {
    const std::string path_text = Utf16ToUtf8(file_path);
    absl::StatusOr<std::string> file = ReadManifestFile(file_path, path_text);
    if (!file.ok()) return file.status();
    if (integrity_data != nullptr) {
      SetIntegrityData(path_text, *file, integrity_data);
    }
    bytes = *std::move(file);
  }
  return ReadManifestXml(*bytes, manifest_data);
}

}  // namespace kest::desktop::libraries::process_identity
