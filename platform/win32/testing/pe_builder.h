// Test support: builds small, well-formed PE images (PE32 or PE32+) with
// sections, a resource tree, bytes appended behind the last section and a
// certificate table, and tells where their header fields lie so that tests
// can damage them.
#ifndef KEST_PLATFORM_WIN32_TESTING_PE_BUILDER_H_
#define KEST_PLATFORM_WIN32_TESTING_PE_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kest::win32::testing {

class PeBuilder {
 public:
  // Fixed layout: the "PE\0\0" signature at kNtOffset, the optional header
  // right after the COFF header, sections aligned to 0x200 in the file and
  // 0x1000 in memory.
  static constexpr uint32_t kNtOffset = 0x80;
  static constexpr uint32_t kOptionalHeaderOffset = kNtOffset + 24;
  static constexpr uint32_t kFileAlignment = 0x200;
  static constexpr uint32_t kSectionAlignment = 0x1000;

  explicit PeBuilder(bool pe32_plus = false) : pe32_plus_(pe32_plus) {}

  PeBuilder& AddSection(std::string name, std::vector<uint8_t> data);
  // A resource `type`/`id` (language 0x409) in a ".rsrc" section placed
  // after every section added with AddSection.
  PeBuilder& AddResource(uint16_t type, uint16_t id, std::vector<uint8_t> data);
  // Bytes that follow the image (after the last section's raw data).
  PeBuilder& Append(std::vector<uint8_t> bytes);
  // A certificate table placed last, 8-byte aligned, with its directory
  // entry filled in.
  PeBuilder& SetCertificateTable(std::vector<uint8_t> table);

  std::vector<uint8_t> Build() const;

  // Offsets in the built image.
  uint32_t SectionTableOffset() const;
  uint32_t DirectoryEntryOffset(int index) const;
  // The file offset one past the last section's raw data.
  uint32_t ImageEnd() const;

 private:
  struct Section {
    std::string name;
    std::vector<uint8_t> data;
  };
  struct Resource {
    uint16_t type;
    uint16_t id;
    std::vector<uint8_t> data;
  };

  uint32_t OptionalHeaderSize() const { return pe32_plus_ ? 240 : 224; }
  uint32_t HeadersSize() const;
  std::vector<Section> AllSections() const;
  std::vector<uint8_t> ResourceSection(uint32_t virtual_address) const;

  bool pe32_plus_;
  std::vector<Section> sections_;
  std::vector<Resource> resources_;
  std::vector<uint8_t> appended_;
  std::vector<uint8_t> certificate_table_;
};

// A WIN_CERTIFICATE (revision 0x200, PKCS#7 type 2) holding `data`, padded
// to 8 bytes.
std::vector<uint8_t> CertificateEntry(const std::vector<uint8_t>& data);

void PutLe16(std::vector<uint8_t>* bytes, uint64_t offset, uint16_t value);
void PutLe32(std::vector<uint8_t>* bytes, uint64_t offset, uint32_t value);

}  // namespace kest::win32::testing

#endif  // KEST_PLATFORM_WIN32_TESTING_PE_BUILDER_H_
