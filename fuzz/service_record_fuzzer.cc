// Fuzzes the parser of service records (files in the service manager's state
// folder, which any process that may write the folder can change): a record
// that parses must be written back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/win32/service_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<kest::win32::ServiceRecord> record =
      kest::win32::ParseServiceRecord(text);
  if (record && kest::win32::SerializeServiceRecord(*record) != text) {
    std::abort();
  }
  return 0;
}
