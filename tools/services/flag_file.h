// The configuration service stand-in's flag file: the packages, partitions and
// flag values it answers with, and the response-wide settings (HTTP status,
// "Retry-After", cookie). The text format is described in README.md.
#ifndef KEST_TOOLS_SERVICES_FLAG_FILE_H_
#define KEST_TOOLS_SERVICES_FLAG_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "config/core/proto/experiments.pb.h"

namespace kest::services {

struct FlagPartition {
  int64_t id = 0;
  std::string tag;
  std::vector<experiments::skewbeam::Param> params;
};

struct FlagPackage {
  std::string name;
  std::optional<std::string> experiment_token;
  std::optional<std::string> server_trigger_token;
  std::optional<std::string> tokens_tag;
  std::vector<FlagPartition> partitions;

  int flag_count() const;
};

struct FlagFile {
  int status = 200;
  // Sent exactly as written, so that malformed values can be tried too.
  std::optional<std::string> retry_after;
  std::optional<std::string> cookie;
  std::optional<int64_t> server_configuration_version;
  std::vector<FlagPackage> packages;

  // Null when the file names no such package.
  const FlagPackage* Find(absl::string_view package) const;
};

// Parses the text of a flag file; `source` names it in error messages, which
// also give the line number.
absl::StatusOr<FlagFile> ParseFlagFile(absl::string_view text,
                                       absl::string_view source);

// Reads and parses the file at `path`.
absl::StatusOr<FlagFile> ReadFlagFile(const std::string& path);

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_FLAG_FILE_H_
