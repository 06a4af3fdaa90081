// The host's package-data step: a game image signed at run time (two
// signers, an embedded manifest) stands in for this host process through the
// Win32 stand-in's test hook, and the host prints the package data the
// library reports for its process id, without and with a manifest location.
#ifndef KEST_TOOLS_HOST_PACKAGE_STEPS_H_
#define KEST_TOOLS_HOST_PACKAGE_STEPS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "tools/host/crypto_steps.h"  // HostSerializedData

namespace kest::host {

class PackageSteps {
 public:
  // Binds the exports of the already loaded library at `library_path` and
  // the test hook of the libkest_win32.so beside it.
  static absl::StatusOr<std::unique_ptr<PackageSteps>> Bind(
      const std::string& library_path);

  // True for "package-data".
  static bool Handles(const std::string& step);
  absl::Status Run(const std::string& step);

 private:
  PackageSteps() = default;

  // Prints the package data of this process with `locations` (base64 of a
  // ManifestLocations, or null).
  absl::Status PrintPackageData(const char* locations,
                                const std::string& executable);

  void (*get_package_data_)(HostSerializedData*, uint32_t, const char*) =
      nullptr;
  void (*free_handle_)(void*) = nullptr;
  void (*map_process_image_)(uint32_t, const char*) = nullptr;
};

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_PACKAGE_STEPS_H_
