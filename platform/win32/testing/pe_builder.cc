// Builds the PE test images described in pe_builder.h.
#include "platform/win32/testing/pe_builder.h"

#include <algorithm>
#include <map>
#include <utility>

namespace kest::win32::testing {
namespace {

// Collects the parts of an image through chained setters and lays them out only in Build(): zeroed
// headers, each section's data padded to 0x200, appended bytes, then the certificate table.
// Sections keep the order in which they were added, and the resource section is generated behind
// them from its memory address. The size and offset methods use the same arithmetic as Build(), so
// ImageEnd() holds only for the parts added so far. The Put helpers overwrite in place and grow
// the vector when a write passes its end.
uint32_t AlignUp(uint64_t value, uint32_t alignment) {
  return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

void PutBytes(std::vector<uint8_t>* bytes, uint64_t offset,
              const std::vector<uint8_t>& data) {
  // Growing fills any gap before `offset` with zeros; a write inside the vector leaves its size
  // alone.
  if (bytes->size() < offset + data.size()) bytes->resize(offset + data.size());
  std::copy(data.begin(), data.end(), bytes->begin() + offset);
}

void PutLe64(std::vector<uint8_t>* bytes, uint64_t offset, uint64_t value) {
  PutLe32(bytes, offset, static_cast<uint32_t>(value));
  PutLe32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace

void PutLe16(std::vector<uint8_t>* bytes, uint64_t offset, uint16_t value) {
  if (bytes->size() < offset + 2) bytes->resize(offset + 2);
  (*bytes)[offset] = static_cast<uint8_t>(value);
  (*bytes)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(std::vector<uint8_t>* bytes, uint64_t offset, uint32_t value) {
  PutLe16(bytes, offset, static_cast<uint16_t>(value));
  PutLe16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

std::vector<uint8_t> CertificateEntry(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> entry;
  // The length covers the 8-byte header and the data but not the padding: 5 bytes of data store 13
  // here in an entry of 16 bytes.
  PutLe32(&entry, 0, static_cast<uint32_t>(8 + data.size()));
  PutLe16(&entry, 4, 0x200);
  PutLe16(&entry, 6, 2);
  PutBytes(&entry, 8, data);
  entry.resize(AlignUp(entry.size(), 8));
  return entry;
}

PeBuilder& PeBuilder::AddSection(std::string name, std::vector<uint8_t> data) {
  sections_.push_back({std::move(name), std::move(data)});
  return *this;
}

PeBuilder& PeBuilder::AddResource(uint16_t type, uint16_t id,
                                  std::vector<uint8_t> data) {
  resources_.push_back({type, id, std::move(data)});
  return *this;
}

PeBuilder& PeBuilder::Append(std::vector<uint8_t> bytes) {
  appended_.insert(appended_.end(), bytes.begin(), bytes.end());
  return *this;
}

PeBuilder& PeBuilder::SetCertificateTable(std::vector<uint8_t> table) {
  certificate_table_ = std::move(table);
  return *this;
}

uint32_t PeBuilder::SectionTableOffset() const {
  return kOptionalHeaderOffset + OptionalHeaderSize();
}

uint32_t PeBuilder::DirectoryEntryOffset(int index) const {
  // The directory array starts later in PE32+ because its optional header has wider fields. Index
  // 2 in a PE32 image gives 0x98 + 96 + 16 = 0x108.
  return kOptionalHeaderOffset + (pe32_plus_ ? 112 : 96) + 8 * index;
}

uint32_t PeBuilder::HeadersSize() const {
  // All resources share one section, so they add a single 40-byte row. Three rows fit in 0x200
  // bytes of headers; a fourth moves the first section to 0x400.
  const size_t count = sections_.size() + (resources_.empty() ? 0 : 1);
  return AlignUp(SectionTableOffset() + 40 * count, kFileAlignment);
}

uint32_t PeBuilder::ImageEnd() const {
  uint32_t end = HeadersSize();
  for (const Section& section : AllSections()) {
    end += AlignUp(section.data.size(), kFileAlignment);
  }
  return end;
}

std::vector<PeBuilder::Section> PeBuilder::AllSections() const {
  std::vector<Section> all = sections_;
  if (!resources_.empty()) {
    // This must equal the address Build() gives the last section, because the resource data
    // entries store it: after two added sections it is 0x3000.
    const uint32_t address =
        kSectionAlignment * static_cast<uint32_t>(sections_.size() + 1);
    all.push_back({".rsrc", ResourceSection(address)});
  }
  return all;
}

std::vector<uint8_t> PeBuilder::ResourceSection(
    uint32_t virtual_address) const {
  // The maps give the ascending order of ids that resource directories need. A repeated type and
  // id keeps only the last data added.
  std::map<uint16_t, std::map<uint16_t, const std::vector<uint8_t>*>> tree;
  for (const Resource& resource : resources_) {
    tree[resource.type][resource.id] = &resource.data;
  }
  // Root, type directories, name directories, data entries, data.
  const uint32_t root_size = 16 + 8 * static_cast<uint32_t>(tree.size());
  uint32_t type_dirs_size = 0;
  uint32_t name_count = 0;
  for (const auto& [type, names] : tree) {
    type_dirs_size += 16 + 8 * static_cast<uint32_t>(names.size());
    name_count += static_cast<uint32_t>(names.size());
  }
  const uint32_t name_dirs = root_size + type_dirs_size;
  // A name directory takes 24 bytes, a 16-byte header and one language entry. A single resource
  // gives name_dirs 48, data_entries 72 and data_offset 88.
  const uint32_t data_entries = name_dirs + 24 * name_count;
  uint32_t data_offset = data_entries + 16 * name_count;

  std::vector<uint8_t> bytes;
  auto directory_header = [&](uint32_t at, size_t ids) {
    // Zeroes the count of named entries and makes room for the id count written next.
    PutLe32(&bytes, at + 12, 0);
    PutLe16(&bytes, at + 14, static_cast<uint16_t>(ids));
  };
  directory_header(0, tree.size());
  uint32_t type_dir = root_size;
  uint32_t leaf = 0;
  int type_index = 0;
  for (const auto& [type, names] : tree) {
    PutLe32(&bytes, 16 + 8 * type_index, type);
    // The high bit marks the offset as leading to another directory; the language entry below
    // leaves it clear because it leads to a data entry.
    PutLe32(&bytes, 20 + 8 * type_index, 0x80000000u | type_dir);
    directory_header(type_dir, names.size());
    int name_index = 0;
    for (const auto& [id, data] : names) {
      // `leaf` runs on across types since these tables are contiguous, while `name_index` restarts
      // in each type directory.
      const uint32_t name_dir = name_dirs + 24 * leaf;
      const uint32_t data_entry = data_entries + 16 * leaf;
      PutLe32(&bytes, type_dir + 16 + 8 * name_index, id);
      PutLe32(&bytes, type_dir + 20 + 8 * name_index, 0x80000000u | name_dir);
      directory_header(name_dir, 1);
      PutLe32(&bytes, name_dir + 16, 0x409);
      PutLe32(&bytes, name_dir + 20, data_entry);
      // Data entries hold memory addresses, unlike the directory offsets, which count from the
      // section start: offset 88 in a section at 0x1000 becomes 0x1058.
      PutLe32(&bytes, data_entry, virtual_address + data_offset);
      PutLe32(&bytes, data_entry + 4, static_cast<uint32_t>(data->size()));
      PutBytes(&bytes, data_offset, *data);
      data_offset = AlignUp(data_offset + data->size(), 8);
      ++name_index;
      ++leaf;
    }
    type_dir += 16 + 8 * static_cast<uint32_t>(names.size());
    ++type_index;
  }
  // Adds the padding after the last resource, so the section size includes it.
  bytes.resize(std::max<size_t>(bytes.size(), data_offset));
  return bytes;
}

std::vector<uint8_t> PeBuilder::Build() const {
  const std::vector<Section> sections = AllSections();
  std::vector<uint8_t> image(HeadersSize(), 0);
  image[0] = 'M';
  image[1] = 'Z';
  PutLe32(&image, 0x3C, kNtOffset);
  PutBytes(&image, kNtOffset, {'P', 'E', 0, 0});
  PutLe16(&image, kNtOffset + 4, pe32_plus_ ? 0x8664 : 0x14C);
  PutLe16(&image, kNtOffset + 6, static_cast<uint16_t>(sections.size()));
  PutLe16(&image, kNtOffset + 20, static_cast<uint16_t>(OptionalHeaderSize()));
  PutLe16(&image, kNtOffset + 22, 0x0102);  // executable, 32-bit machine

  const uint32_t optional = kOptionalHeaderOffset;
  PutLe16(&image, optional, pe32_plus_ ? 0x20B : 0x10B);
  // The image base is 8 bytes at 24 or 4 bytes at 28. Both end at 32, so the fields from there to
  // the subsystem share their offsets.
  if (pe32_plus_) {
    PutLe64(&image, optional + 24, 0x140000000ull);
  } else {
    PutLe32(&image, optional + 28, 0x400000);
  }
  PutLe32(&image, optional + 32, kSectionAlignment);
  PutLe32(&image, optional + 36, kFileAlignment);
  // One 0x1000 step for the headers and one for each section, whatever its size.
  PutLe32(&image, optional + 56,
          kSectionAlignment * static_cast<uint32_t>(sections.size() + 1));
  PutLe32(&image, optional + 60, HeadersSize());
  PutLe16(&image, optional + 68, 3);  // console subsystem
  // Sixteen directory entries of 8 bytes fill the rest of the optional header: 96 + 128 = 224, or
  // 112 + 128 = 240.
  PutLe32(&image, optional + (pe32_plus_ ? 108 : 92), 16);

  uint32_t raw = HeadersSize();
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    const uint32_t row = SectionTableOffset() + 40 * static_cast<uint32_t>(i);
    std::vector<uint8_t> name(8, 0);
    // Longer names are cut to 8 bytes, and a name of exactly 8 has no terminator.
    std::copy_n(section.name.begin(), std::min<size_t>(8, section.name.size()),
                name.begin());
    PutBytes(&image, row, name);
    const uint32_t address = kSectionAlignment * static_cast<uint32_t>(i + 1);
    const uint32_t raw_size = AlignUp(section.data.size(), kFileAlignment);
    PutLe32(&image, row + 8, static_cast<uint32_t>(section.data.size()));
    PutLe32(&image, row + 12, address);
    PutLe32(&image, row + 16, raw_size);
    PutLe32(&image, row + 20, raw);
    PutLe32(&image, row + 36, 0x40000040);  // initialised data, readable
    // The match is by name, so a ".rsrc" section passed to AddSection also fills the resource
    // directory.
    if (section.name == ".rsrc") {
      PutLe32(&image, DirectoryEntryOffset(2), address);
      PutLe32(&image, DirectoryEntryOffset(2) + 4,
              static_cast<uint32_t>(section.data.size()));
    }
    PutBytes(&image, raw, section.data);
    raw += raw_size;
    // Pads the file to the full raw size, so that the next section starts at `raw`.
    image.resize(raw);
  }
  image.insert(image.end(), appended_.begin(), appended_.end());
  if (!certificate_table_.empty()) {
    image.resize(AlignUp(image.size(), 8));
    // This directory entry holds a file offset, not a memory address, so it is taken after the
    // alignment and before the table is inserted.
    PutLe32(&image, DirectoryEntryOffset(4), static_cast<uint32_t>(image.size()));
    PutLe32(&image, DirectoryEntryOffset(4) + 4,
            static_cast<uint32_t>(certificate_table_.size()));
    image.insert(image.end(), certificate_table_.begin(),
                 certificate_table_.end());
  }
  return image;
}

}  // namespace kest::win32::testing
