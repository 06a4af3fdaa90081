// The package manifest: an XML document in the executable's resources or in
// a file (named by the host, or manifest.xml beside the executable), read
// into ManifestData, with the file's path and SHA-256 when it came from one.
#ifndef KEST_INTEGRITY_PROCESS_IDENTITY_MANIFEST_PARSER_H_
#define KEST_INTEGRITY_PROCESS_IDENTITY_MANIFEST_PARSER_H_

#include <string>

#include "absl/status/status.h"
#include "integrity/proto/package_data.pb.h"
#include "platform/win32/types.h"

namespace kest::desktop::libraries::process_identity {

// The id of the manifest resource (of type RT_MANIFEST).
inline constexpr int kManifestResourceId = 22756;

// Reads the manifest of `executable_path`: from `module`'s resource when a
// module is given and has one, else from `manifest_path` (when not empty)
// or the executable's folder + "\manifest.xml". For a file,
// `integrity_data` (may be null) gets its path and SHA-256 before the XML
// is parsed. On failure the messages keep what was filled so far; NotFound
// for a file that cannot be opened, is empty or is not XML, Internal for
// the rest.
absl::Status ParseManifest(HMODULE module, const std::u16string& executable_path,
                           const std::u16string& manifest_path,
                           ManifestData* manifest_data,
                           IntegrityData* integrity_data);

}  // namespace kest::desktop::libraries::process_identity

#endif  // KEST_INTEGRITY_PROCESS_IDENTITY_MANIFEST_PARSER_H_
