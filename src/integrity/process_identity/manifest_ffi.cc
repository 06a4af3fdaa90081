// ffi_GetPackageVerifierData: every outcome is one PackageDataResult.
#include "integrity/process_identity/manifest_ffi.h"

#include <cstdlib>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "integrity/proto/manifest_location.pb.h"

namespace kest::desktop::libraries::process_identity {

// Decodes the host's manifest locations, runs GetPackageData with them and hands the outcome back
// as serialized bytes. Input that does not decode or parse is no error here: it yields an empty
// map, so GetPackageData goes on as if no manifest had been named. A failure status becomes the
// error of the same PackageDataResult that would carry the data, so the host parses one message
// type either way.
ManifestLocationMap ParseManifestLocations(const char* manifest_locations) {
  ManifestLocationMap map;
  std::string bytes;
  if (!absl::Base64Unescape(manifest_locations == nullptr ? "" : manifest_locations,
                            &bytes)) {
    return map;
  }
  proto::ManifestLocations locations;
  if (!locations.ParseFromString(bytes)) return map;
  for (const proto::ManifestLocation& location : locations.manifest_locations()) {
    map[location.executable_path()] = location.manifest_path();
  }
  return map;
}

}  // namespace kest::desktop::libraries::process_identity

void ffi_GetPackageVerifierData(SerializedData* result, DWORD process_id,
                                const char* manifest_locations) {
  namespace pi = ::kest::desktop::libraries::process_identity;
  if (result == nullptr) return;
  const pi::ManifestLocationMap map = pi::ParseManifestLocations(manifest_locations);
  pi::PackageDataResult package_result;
  const absl::Status status =
      pi::GetPackageData(process_id, map, package_result.mutable_package_data());
  if (!status.ok()) {
    pi::PackageDataError* error = package_result.mutable_error();
    error->set_error_code(absl::IsNotFound(status)
                              ? pi::PackageDataError::STATUS_NOT_FOUND
                              : pi::PackageDataError::STATUS_INTERNAL_ERROR);
    error->set_message(
        absl::StrCat("Failed to get package data: ", status.message()));
  }
  const size_t size = package_result.ByteSizeLong();
  // malloc(0) may return null, which the check below would take for a failed allocation, so an
  // empty message still asks for one byte.
  auto* buffer = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
  if (buffer == nullptr ||
      !package_result.SerializeToArray(buffer, static_cast<int>(size))) {
    // Reached with a null buffer too, which free ignores.
    std::free(buffer);
    *result = {nullptr, 0};
    return;
  }
  *result = {buffer, size};
}
