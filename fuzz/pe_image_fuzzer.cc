// Fuzz target: a PE file from outside. The headers are parsed; when they
// parse, every section's raw data is mapped back from its RVA, two resources
// are looked up (by id and by name) and the certificate table is read and
// split into its entries. Every location reported must lie in the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/win32/pe_image.h"
#include "platform/win32/pe_resources.h"

namespace {

using kest::win32::PeImage;
using kest::win32::PeMemorySource;
using kest::win32::PeResourceKey;

void CheckInside(uint64_t offset, uint64_t length, size_t size) {
  if (offset > size || length > size - offset) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PeMemorySource source({data, size});
  std::optional<PeImage> image = PeImage::Parse(source);
  if (!image) return 0;
  CheckInside(image->checksum_offset(), 4, size);
  if (auto entry = image->directory_entry_offset(kest::win32::kPeDirectorySecurity)) {
    CheckInside(*entry, 8, size);
  }
  for (const kest::win32::PeSection& section : image->sections()) {
    if (auto offset = image->RvaToFileOffset(section.virtual_address,
                                             section.size_of_raw_data)) {
      CheckInside(*offset, section.size_of_raw_data, size);
    }
  }
  const PeResourceKey lookups[][2] = {
      {PeResourceKey::Id(24), PeResourceKey::Id(22756)},
      {PeResourceKey::Name(u"TYPE"), PeResourceKey::Name(u"NAME")},
  };
  for (const auto& lookup : lookups) {
    if (auto found = kest::win32::FindPeResource(*image, source, lookup[0],
                                                 lookup[1])) {
      CheckInside(found->file_offset, found->size, size);
    }
  }
  std::vector<uint8_t> table;
  if (kest::win32::ReadCertificateTable(*image, source, &table)) {
    if (table.size() > size) std::abort();
    kest::win32::ParseCertificateEntries(table);
  }
  return 0;
}
