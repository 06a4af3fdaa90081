// The one reader of PE images: DOS, COFF and optional headers (PE32 and
// PE32+), data directories, the section table, RVA to file offset and the
// certificate table. Every offset is checked against the file before use.
#ifndef KEST_PLATFORM_WIN32_PE_IMAGE_H_
#define KEST_PLATFORM_WIN32_PE_IMAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "platform/win32/types.h"

namespace kest::win32 {

class FileObject;

// Where the reader takes bytes from. ReadAt reads exactly out.size() bytes
// at `offset`; a range past the end gives false with ERROR_BAD_EXE_FORMAT,
// an I/O failure false with its own error.
class PeByteSource {
 public:
  virtual ~PeByteSource() = default;
  virtual uint64_t size() const = 0;
  virtual bool ReadAt(uint64_t offset, absl::Span<uint8_t> out) const = 0;
};

// Bytes in memory, not owned: they must outlive the source.
class PeMemorySource : public PeByteSource {
 public:
  explicit PeMemorySource(absl::Span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, absl::Span<uint8_t> out) const override;

 private:
  absl::Span<const uint8_t> bytes_;
};

// An open file handle, read with pread(2): the handle's file pointer never
// moves. Its size is taken once, when the source is made.
class PeFileSource : public PeByteSource {
 public:
  // Null with the last error set when `file` is not an open, readable file.
  static std::unique_ptr<PeFileSource> ForHandle(HANDLE file);
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, absl::Span<uint8_t> out) const override;

 private:
  PeFileSource(std::shared_ptr<FileObject> file, uint64_t size)
      : file_(std::move(file)), size_(size) {}
  std::shared_ptr<FileObject> file_;
  uint64_t size_;
};

// One row of the section table.
struct PeSection {
  std::string name;  // up to 8 bytes, without the NUL padding
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t size_of_raw_data = 0;
  uint32_t pointer_to_raw_data = 0;
  uint32_t characteristics = 0;
};

struct PeDataDirectory {
  uint32_t virtual_address = 0;  // an RVA; a file offset for the security one
  uint32_t size = 0;
};

// Data directory indexes used here.
inline constexpr int kPeDirectoryResource = 2;
inline constexpr int kPeDirectorySecurity = 4;

// The certificate table's directory entry and where the table lies. Its
// "virtual address" is a file offset, unlike every other directory's.
struct PeCertificateTable {
  uint64_t entry_offset = 0;  // file offset of the 8-byte directory entry
  uint32_t file_offset = 0;
  uint32_t size = 0;          // 0: the image carries no certificates
};

// One WIN_CERTIFICATE of the certificate table.
struct PeCertificate {
  uint16_t revision = 0;
  uint16_t certificate_type = 0;
  std::vector<uint8_t> data;  // bCertificate, dwLength - 8 bytes
};

class PeImage {
 public:
  // The headers and section table of `source`. A file that is not a
  // well-formed PE image (no "MZ"/"PE\0\0", headers or section table past
  // the end, an unknown optional-header magic, more data directories than
  // the optional header holds) gives nullopt with ERROR_BAD_EXE_FORMAT; a
  // read failure gives nullopt with its error.
  static std::optional<PeImage> Parse(const PeByteSource& source);

  uint64_t file_size() const { return file_size_; }
  bool is_pe32_plus() const { return pe32_plus_; }
  uint16_t machine() const { return machine_; }
  uint16_t characteristics() const { return characteristics_; }
  uint64_t image_base() const { return image_base_; }
  uint32_t size_of_image() const { return size_of_image_; }
  uint32_t size_of_headers() const { return size_of_headers_; }
  uint32_t checksum() const { return checksum_; }
  uint16_t subsystem() const { return subsystem_; }

  // File offsets of the "PE\0\0" signature, the optional header and the
  // 4-byte CheckSum field in it.
  uint64_t nt_headers_offset() const { return nt_headers_offset_; }
  uint64_t optional_header_offset() const { return optional_header_offset_; }
  uint64_t checksum_offset() const { return optional_header_offset_ + 64; }
  // One past the section table: where the headers the loader reads end.
  uint64_t section_table_end() const { return section_table_end_; }

  // The directories the optional header holds (at most 16).
  const std::vector<PeDataDirectory>& data_directories() const {
    return directories_;
  }
  // The directory `index`, or nullopt when the header holds fewer.
  std::optional<PeDataDirectory> directory(int index) const;
  // File offset of directory entry `index`, or nullopt when absent.
  std::optional<uint64_t> directory_entry_offset(int index) const;

  const std::vector<PeSection>& sections() const { return sections_; }

  // The file offset of `length` bytes at `rva`, or nullopt when they do not
  // lie wholly in the headers or in one section's raw data within the file.
  std::optional<uint64_t> RvaToFileOffset(uint32_t rva, uint32_t length) const;

  // The certificate table's entry, or nullopt when the optional header has
  // no security directory.
  std::optional<PeCertificateTable> certificate_table() const;

 private:
  PeImage() = default;

  uint64_t file_size_ = 0;
  bool pe32_plus_ = false;
  uint16_t machine_ = 0;
  uint16_t characteristics_ = 0;
  uint64_t image_base_ = 0;
  uint32_t size_of_image_ = 0;
  uint32_t size_of_headers_ = 0;
  uint32_t checksum_ = 0;
  uint16_t subsystem_ = 0;
  uint64_t nt_headers_offset_ = 0;
  uint64_t optional_header_offset_ = 0;
  uint64_t directories_offset_ = 0;
  uint64_t section_table_end_ = 0;
  std::vector<PeDataDirectory> directories_;
  std::vector<PeSection> sections_;
};

// The certificate table's bytes. A table that reaches past the end of the
// file or starts inside the headers gives false with ERROR_BAD_EXE_FORMAT;
// an image without one gives true and no bytes.
bool ReadCertificateTable(const PeImage& image, const PeByteSource& source,
                          std::vector<uint8_t>* table);

// The WIN_CERTIFICATE entries of a certificate table, each 8-byte aligned.
// An entry shorter than its own header or longer than the rest of the table
// gives nullopt with ERROR_BAD_EXE_FORMAT.
std::optional<std::vector<PeCertificate>> ParseCertificateEntries(
    absl::Span<const uint8_t> table);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PE_IMAGE_H_
