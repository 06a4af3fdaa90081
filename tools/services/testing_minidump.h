// Test and fuzz support: a small minidump built by hand (header, stream
// directory right after it, then each stream's bytes) and a multipart form
// body holding fields and one file part.
#ifndef KEST_TOOLS_SERVICES_TESTING_MINIDUMP_H_
#define KEST_TOOLS_SERVICES_TESTING_MINIDUMP_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "tools/services/minidump_summary.h"

namespace kest::services::testing {

inline void Put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

struct TestStream {
  uint32_t type;
  std::string data;
};

inline std::string BuildMinidump(const std::vector<TestStream>& streams) {
  std::string dump;
  Put32(dump, kMinidumpSignature);
  Put32(dump, kMinidumpVersion);
  Put32(dump, static_cast<uint32_t>(streams.size()));
  Put32(dump, kMinidumpHeaderSize);  // directory right after the header
  Put32(dump, 0);                    // checksum
  Put32(dump, 1767225600);           // time stamp
  Put32(dump, 0);                    // flags, 64 bits
  Put32(dump, 0);
  uint32_t rva = static_cast<uint32_t>(kMinidumpHeaderSize +
                                       streams.size() * kMinidumpDirectoryEntrySize);
  for (const TestStream& stream : streams) {
    Put32(dump, stream.type);
    Put32(dump, static_cast<uint32_t>(stream.data.size()));
    Put32(dump, rva);
    rva += static_cast<uint32_t>(stream.data.size());
  }
  for (const TestStream& stream : streams) dump += stream.data;
  return dump;
}

inline constexpr char kTestBoundary[] = "kest-test-boundary-7d3a";

// Fields in order, then the file part (left out when `file_name` is empty).
inline std::string BuildMultipart(
    const std::vector<std::pair<std::string, std::string>>& fields,
    const std::string& file_name, const std::string& file) {
  std::string body;
  for (const auto& [name, value] : fields) {
    absl::StrAppend(&body, "--", kTestBoundary, "\r\n",
                    "Content-Disposition: form-data; name=\"", name, "\"\r\n\r\n",
                    value, "\r\n");
  }
  if (!file_name.empty()) {
    absl::StrAppend(&body, "--", kTestBoundary, "\r\n",
                    "Content-Disposition: form-data; name=\"minidump\"; "
                    "filename=\"",
                    file_name, "\"\r\nContent-Type: application/octet-stream\r\n\r\n",
                    file, "\r\n");
  }
  absl::StrAppend(&body, "--", kTestBoundary, "--\r\n");
  return body;
}

}  // namespace kest::services::testing

#endif  // KEST_TOOLS_SERVICES_TESTING_MINIDUMP_H_
