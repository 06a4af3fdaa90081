// The package-data export and the decoding of the host's manifest
// locations.
#ifndef KEST_INTEGRITY_PROCESS_IDENTITY_MANIFEST_FFI_H_
#define KEST_INTEGRITY_PROCESS_IDENTITY_MANIFEST_FFI_H_

#include "base/export.h"
#include "bridge/serialized_data.h"
#include "integrity/process_identity/package_verifier.h"
#include "platform/win32/types.h"

namespace kest::desktop::libraries::process_identity {

// Standard base64 of a serialized ManifestLocations (null: empty) to the
// map; text that does not decode or parse gives an empty map. A later entry
// with the same executable path replaces an earlier one.
ManifestLocationMap ParseManifestLocations(const char* manifest_locations);

}  // namespace kest::desktop::libraries::process_identity

// Writes the serialized PackageDataResult of process `process_id` into
// *result: a malloc'ed buffer the host frees with ffi_FreeHandle, and its
// full 64-bit length ({null, 0} when it cannot be allocated). A null
// `result` is ignored.
KEST_EXPORT void ffi_GetPackageVerifierData(SerializedData* result,
                                            DWORD process_id,
                                            const char* manifest_locations);

#endif  // KEST_INTEGRITY_PROCESS_IDENTITY_MANIFEST_FFI_H_
