// The package data of one running process: its executable's final path,
// manifest, Authenticode signers and SHA-256.
#ifndef KEST_INTEGRITY_PROCESS_IDENTITY_PACKAGE_VERIFIER_H_
#define KEST_INTEGRITY_PROCESS_IDENTITY_PACKAGE_VERIFIER_H_

#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "integrity/proto/package_data.pb.h"
#include "platform/win32/types.h"

namespace kest::desktop::libraries::process_identity {

// Executable path to manifest path, both UTF-8 as the host sent them; keys
// are compared without regard to ASCII case at lookup.
using ManifestLocationMap = absl::flat_hash_map<std::string, std::string>;

// Fills `package_data` for process `process_id`. A non-OK status means the
// whole call failed (the process, its image or its final path could not be
// had, or its module could not be loaded); the failures of the manifest,
// signature and hash steps are recorded in their one-of groups instead.
absl::Status GetPackageData(DWORD process_id,
                            const ManifestLocationMap& manifest_locations,
                            PackageData* package_data);

// Sets `error_code` from the status code (not found: STATUS_NOT_FOUND,
// anything else STATUS_INTERNAL_ERROR) and `message` to "<context>: <status
// message>".
void SetPackageDataError(const absl::Status& status, absl::string_view context,
                         PackageDataError* error);

}  // namespace kest::desktop::libraries::process_identity

#endif  // KEST_INTEGRITY_PROCESS_IDENTITY_PACKAGE_VERIFIER_H_
