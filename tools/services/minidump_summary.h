// Reads a minidump's header and stream directory from uploaded bytes, with
// the checks a standard reader makes: the "MDMP" signature and format
// version, every stream inside the file, and no stream type twice.
#ifndef KEST_TOOLS_SERVICES_MINIDUMP_SUMMARY_H_
#define KEST_TOOLS_SERVICES_MINIDUMP_SUMMARY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace kest::services {

inline constexpr uint32_t kMinidumpSignature = 0x504D444D;  // "MDMP"
inline constexpr uint16_t kMinidumpVersion = 0xA793;
inline constexpr size_t kMinidumpHeaderSize = 32;
inline constexpr size_t kMinidumpDirectoryEntrySize = 12;

struct MinidumpStream {
  uint32_t type = 0;
  uint32_t size = 0;
  uint32_t rva = 0;
};

struct MinidumpSummary {
  uint16_t implementation_version = 0;  // the version's high half
  uint32_t time_date_stamp = 0;
  uint64_t flags = 0;
  std::vector<MinidumpStream> streams;  // in directory order
};

// InvalidArgument, with what is wrong, for anything a reader would refuse.
// Unused entries (type 0) may repeat.
absl::StatusOr<MinidumpSummary> ReadMinidumpSummary(absl::string_view dump);

// "ThreadListStream (3)" for the published types, "AnnotationsStream
// (0x4b410001)" for the crash handler's own, "stream 0x47670001" for any
// other.
std::string StreamTypeText(uint32_t type);

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_MINIDUMP_SUMMARY_H_
