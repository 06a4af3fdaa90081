// GetPackageData: opens the process's image once and runs the manifest,
// signature and hash steps over it. Nothing is kept between calls.
#include "integrity/process_identity/package_verifier.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "integrity/process_identity/hash_generator.h"
#include "integrity/process_identity/manifest_parser.h"
#include "integrity/process_identity/signature_parser.h"
#include "integrity/process_identity/string_conversion.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/process_token.h"
#include "platform/win32/psapi.h"
#include "platform/win32/stringapiset.h"
#include "platform/win32/winnt.h"

namespace kest::desktop::libraries::process_identity {
namespace {

// Turns a process id into PackageData: the process gives its native image name, the image is
// opened through that name, and the open handle gives the path that the later steps use. That path
// selects a manifest named by the host or, failing that, the module whose resource is searched.
// Failures up to this point, loading the module included, end the call with a status. The
// manifest, signature and hash steps each record a failure in their own error field instead, so
// one failing does not stop the others.
constexpr DWORD kPathCapacity = 260;
constexpr char16_t kGlobalRootPrefix[] = u"\\\\?\\GLOBALROOT";
constexpr char16_t kUncPrefix[] = u"\\\\?\\UNC\\";
constexpr char16_t kLongPathPrefix[] = u"\\\\?\\";

// Releases the module, the image handle and the process handle, in that
// order, on every path out of GetPackageData.
struct Resources {
  Resources() = default;
  // A copy would release the same handles a second time.
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
  ~Resources() {
    if (module != nullptr) FreeLibrary(module);
    if (image != INVALID_HANDLE_VALUE) CloseHandle(image);
    if (process != nullptr) CloseHandle(process);
  }
  // The empty values differ because the calls report failure differently: OpenProcess returns
  // null, CreateFileW returns INVALID_HANDLE_VALUE.
  HANDLE process = nullptr;
  HANDLE image = INVALID_HANDLE_VALUE;
  HMODULE module = nullptr;
};

// Meaningful only right after the failing call, before another Win32 call replaces the thread's
// error value.
int LastError() { return static_cast<int>(GetLastError()); }

absl::Status FinalPath(HANDLE image, std::u16string* path) {
  std::u16string buffer(kPathCapacity, u'\0');
  DWORD result = GetFinalPathNameByHandleW(image, buffer.data(), kPathCapacity, 0);
  if (result == 0) {
    return absl::InternalError(absl::StrFormat(
        "GetFinalPathNameByHandleW failed (error %d)", LastError()));
  }
  // On success the result is the length without the terminator; when the buffer is too small it is
  // the size needed, terminator included. A path of 300 characters first returns 301, and the
  // second call with 301 units returns 300.
  if (result >= buffer.size()) {
    buffer.assign(result, u'\0');
    const DWORD size = result;
    result = GetFinalPathNameByHandleW(image, buffer.data(), size, 0);
    if (result == 0) {
      return absl::InternalError(absl::StrFormat(
          "GetFinalPathNameByHandleW failed (error %d)", LastError()));
    }
    // The file can be renamed to a longer path between the two calls. That ends in an error
    // instead of another round.
    if (result >= size) {
      return absl::InternalError("File path length is unstable");
    }
  }
  buffer.resize(result);
  *path = std::move(buffer);
  return absl::OkStatus();
}

// The UNC prefix is tested first because it also starts with the shorter one:
// "\\?\UNC\server\share" must become "\\server\share", not "UNC\server\share". "\\?\C:\g.exe"
// becomes "C:\g.exe", and a path with neither prefix is returned unchanged.
std::u16string Normalize(const std::u16string& path) {
  const std::u16string unc(kUncPrefix);
  const std::u16string long_path(kLongPathPrefix);
  if (path.compare(0, unc.size(), unc) == 0) {
    return u"\\\\" + path.substr(unc.size());
  }
  if (path.compare(0, long_path.size(), long_path) == 0) {
    return path.substr(long_path.size());
  }
  return path;
}

// Folds only A to Z. Bytes of non-ASCII UTF-8 characters must match exactly, so "É" and "é"
// differ.
bool EqualsIgnoringAsciiCase(absl::string_view a, absl::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The manifest path named for the executable, UTF-16, or empty.
std::u16string NamedManifestPath(const ManifestLocationMap& locations,
                                 const std::string& executable_path) {
  // Goes through the entries because a lookup by key would be case-sensitive. The first match in
  // map order decides, even when its manifest path is empty.
  for (const auto& [executable, manifest] : locations) {
    if (!EqualsIgnoringAsciiCase(executable, executable_path)) continue;
    if (manifest.empty()) return u"";
    // The first call measures, the second converts. The length is passed explicitly, so no
    // terminator is counted or written. The empty string is handled above because the function
    // rejects a length of zero.
    const int size = MultiByteToWideChar(CP_UTF8, 0, manifest.data(),
                                         static_cast<int>(manifest.size()),
                                         nullptr, 0);
    if (size <= 0) return u"";
    std::u16string wide(static_cast<size_t>(size), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, manifest.data(),
                        static_cast<int>(manifest.size()), wide.data(), size);
    return wide;
  }
  return u"";
}

// Both messages are created before parsing and keep what they received if it fails: a file with
// broken XML still reports its path and hash next to the two errors.
void FillManifest(HMODULE module, const std::u16string& final_path,
                  const std::u16string& manifest_path, PackageData* data) {
  ManifestData* manifest = data->mutable_manifest_data();
  IntegrityData* integrity = data->mutable_manifest_integrity_data();
  const absl::Status status =
      ParseManifest(module, final_path, manifest_path, manifest, integrity);
  if (!status.ok()) {
    SetPackageDataError(status, "Failed to parse manifest",
                        data->mutable_manifest_data_error());
    SetPackageDataError(status, "Failed to parse manifest hash",
                        data->mutable_manifest_integrity_data_error());
    return;
  }
  // Success without a hash means that the manifest came from the resource, as ParseManifest hashes
  // only files.
  if (integrity->sha256_hash().empty()) {
    PackageDataError* error = data->mutable_manifest_integrity_data_error();
    error->set_error_code(PackageDataError::STATUS_NOT_FOUND);
    error->set_message(
        "Manifest integrity data not available (embedded manifest only)");
  }
}

}  // namespace

void SetPackageDataError(const absl::Status& status, absl::string_view context,
                         PackageDataError* error) {
  // Any code other than NotFound is reported as an internal error. The message joins both parts,
  // as in "Failed to parse manifest: Could not parse manifest".
  error->set_error_code(absl::IsNotFound(status)
                            ? PackageDataError::STATUS_NOT_FOUND
                            : PackageDataError::STATUS_INTERNAL_ERROR);
  error->set_message(absl::StrFormat("%s: %s", context, status.message()));
}

absl::Status GetPackageData(DWORD process_id,
                            const ManifestLocationMap& manifest_locations,
                            PackageData* package_data) {
  Resources resources;
  resources.process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (resources.process == nullptr) {
    return absl::NotFoundError(
        absl::StrFormat("Could not open process (error %d)", LastError()));
  }
  std::u16string image_name(kPathCapacity, u'\0');
  // Goes in as the capacity and comes back as the length without the terminator, which the resize
  // below uses to trim the buffer.
  DWORD size = kPathCapacity;
  if (!QueryFullProcessImageNameW(resources.process, PROCESS_NAME_NATIVE,
                                  image_name.data(), &size)) {
    return absl::InternalError(absl::StrFormat(
        "QueryFullProcessImageNameW (Native) failed (error %d)", LastError()));
  }
  image_name.resize(size);
  // A native name such as "\Device\HarddiskVolume3\g.exe" is not a path CreateFileW accepts;
  // behind this prefix it is resolved from the root of the object namespace.
  const std::u16string device_path = kGlobalRootPrefix + image_name;
  resources.image = CreateFileW(device_path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
  if (resources.image == INVALID_HANDLE_VALUE) {
    return absl::NotFoundError(
        absl::StrFormat("CreateFileW failed (error %d) for path %s",
                        LastError(), Utf16ToUtf8(device_path)));
  }
  std::u16string final_path;
  if (absl::Status status = FinalPath(resources.image, &final_path);
      !status.ok()) {
    return status;
  }
  final_path = Normalize(final_path);
  const std::string executable_path = Utf16ToUtf8(final_path);
  package_data->set_executable_path(executable_path);

  const std::u16string manifest_path =
      NamedManifestPath(manifest_locations, executable_path);
  // The module is loaded only when no manifest was named. ParseManifest prefers a module's
  // resource, so loading it regardless would let an embedded manifest override the host's choice.
  if (manifest_path.empty()) {
    resources.module =
        LoadLibraryExW(final_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (resources.module == nullptr) {
      return absl::InternalError(
          absl::StrFormat("LoadLibraryExW failed (error %d) for path %s",
                          LastError(), executable_path));
    }
  }
  FillManifest(resources.module, final_path, manifest_path, package_data);

  // From here on failures go into the message and the call continues, so the hash is still
  // attempted when the signature step fails.
  if (absl::Status status = ParseSignatures(
          resources.image, final_path, package_data->mutable_signatures_data());
      !status.ok()) {
    SetPackageDataError(status, "Failed to parse Authenticode signature",
                        package_data->mutable_signatures_data_error());
  }
  if (absl::Status status =
          GenerateFileHash(resources.image, final_path,
                           package_data->mutable_executable_integrity_data());
      !status.ok()) {
    SetPackageDataError(status, "Failed to generate executable hash",
                        package_data->mutable_executable_integrity_data_error());
  }
  // OK means only that the image was found and the steps were run; the error fields tell whether
  // each one succeeded.
  return absl::OkStatus();
}

}  // namespace kest::desktop::libraries::process_identity
