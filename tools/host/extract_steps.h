// The host's extraction step: makes an installer (a PE image with an
// archive appended, one entry of which names a file outside the output
// folder) and unpacks it with ffi_ExtractAppendedFiles, printing every
// message and the files written.
#ifndef KEST_TOOLS_HOST_EXTRACT_STEPS_H_
#define KEST_TOOLS_HOST_EXTRACT_STEPS_H_

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace kest::host {

class ExtractSteps {
 public:
  // Binds the export of the already loaded library at `library_path`.
  static absl::StatusOr<std::unique_ptr<ExtractSteps>> Bind(
      const std::string& library_path);

  // True for "extract".
  static bool Handles(const std::string& step);
  // Writes the installer into `folder` and extracts it into folder/files.
  absl::Status Run(const std::string& folder);

 private:
  ExtractSteps() = default;

  void (*extract_)(const char*, const char*, void (*)(const char*)) = nullptr;
};

}  // namespace kest::host

#endif  // KEST_TOOLS_HOST_EXTRACT_STEPS_H_
