// PE header, section-table and certificate-table parsing with every offset
// checked in 64-bit arithmetic against the file's size.
#include "platform/win32/pe_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/little_endian.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/file_object.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Reads a PE image's headers through a byte source, in memory or on a file handle, and finds
// places in the file from them. Parse walks the DOS header, COFF header, optional header and
// section table in order, since each gives the position or size of the next. The resulting PeImage
// holds copied values and no reference to the source, so ReadCertificateTable needs the source
// again. Its output is the raw table that ParseCertificateEntries splits.
constexpr uint16_t kDosMagic = 0x5A4D;        // "MZ"
constexpr uint32_t kNtSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kLfanewOffset = 0x3C;
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kPe32FixedSize = 96;      // optional header before the
constexpr uint64_t kPe32PlusFixedSize = 112;  // data directories
constexpr uint32_t kMaxDirectories = 16;
constexpr uint64_t kCertificateHeaderSize = 8;

// Returns false so that bool functions can fail in one statement; those returning an optional call
// it and then return nullopt.
bool BadFormat() {
  SetLastError(ERROR_BAD_EXE_FORMAT);
  return false;
}

// Reads `count` bytes at `offset` into `out`, resized to fit.
bool ReadBytes(const PeByteSource& source, uint64_t offset, uint64_t count,
               std::vector<uint8_t>* out) {
  // Subtracting avoids the wrap that offset + count could have. With size 100 and offset 90, a
  // count of 10 passes and 11 fails. The check comes before the resize, so a huge count from a
  // header allocates nothing.
  if (offset > source.size() || count > source.size() - offset) {
    return BadFormat();
  }
  out->resize(count);
  return source.ReadAt(offset, absl::MakeSpan(*out));
}

PeSection SectionFrom(const uint8_t* row) {
  PeSection section;
  const char* name = reinterpret_cast<const char*>(row);
  // A name of exactly eight characters has no terminating NUL, hence the bounded length.
  section.name.assign(name, strnlen(name, 8));
  section.virtual_size = Le32(row + 8);
  section.virtual_address = Le32(row + 12);
  section.size_of_raw_data = Le32(row + 16);
  section.pointer_to_raw_data = Le32(row + 20);
  section.characteristics = Le32(row + 36);
  return section;
}

}  // namespace

bool PeMemorySource::ReadAt(uint64_t offset, absl::Span<uint8_t> out) const {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    return BadFormat();
  }
  // An empty span may have a null data pointer, which memcpy must not be given.
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

std::unique_ptr<PeFileSource> PeFileSource::ForHandle(HANDLE file) {
  std::shared_ptr<FileObject> object = Lookup<FileObject>(file);
  if (object == nullptr) return nullptr;
  // Parsing needs reads at arbitrary offsets and a fixed size, which a pipe or device cannot
  // offer.
  if (!object->can_read() || !object->is_regular()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat status;
  if (::fstat(object->fd(), &status) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return nullptr;
  }
  // The source shares ownership of the file object, and the size taken here bounds its later
  // reads.
  return std::unique_ptr<PeFileSource>(
      new PeFileSource(std::move(object), static_cast<uint64_t>(status.st_size)));
}

bool PeFileSource::ReadAt(uint64_t offset, absl::Span<uint8_t> out) const {
  if (offset > size_ || out.size() > size_ - offset) return BadFormat();
  size_t done = 0;
  while (done < out.size()) {
    // pread leaves the handle's file position alone and may return fewer bytes than asked, so the
    // loop continues from `done`.
    const ssize_t got =
        ::pread(file_->fd(), out.data() + done, out.size() - done,
                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastError(Win32ErrorFromErrno(errno));
      return false;
    }
    if (got == 0) return BadFormat();  // the file shrank since it was sized
    done += static_cast<size_t>(got);
  }
  return true;
}

std::optional<PeImage> PeImage::Parse(const PeByteSource& source) {
  PeImage image;
  image.file_size_ = source.size();
  std::vector<uint8_t> bytes;
  if (source.size() < kDosHeaderSize) {
    BadFormat();
    return std::nullopt;
  }
  if (!ReadBytes(source, 0, kDosHeaderSize, &bytes)) return std::nullopt;
  if (Le16(bytes.data()) != kDosMagic) {
    BadFormat();
    return std::nullopt;
  }
  // Any 32-bit value can stand here; the next ReadBytes rejects one that leaves no room for the 24
  // bytes of signature and COFF header.
  image.nt_headers_offset_ = Le32(bytes.data() + kLfanewOffset);

  // Signature and COFF file header.
  if (!ReadBytes(source, image.nt_headers_offset_, 4 + kCoffHeaderSize,
                 &bytes)) {
    return std::nullopt;
  }
  if (Le32(bytes.data()) != kNtSignature) {
    BadFormat();
    return std::nullopt;
  }
  // Points into `bytes`, which the next ReadBytes overwrites, so the fields needed later are
  // copied out first.
  const uint8_t* coff = bytes.data() + 4;
  image.machine_ = Le16(coff);
  const uint16_t section_count = Le16(coff + 2);
  const uint16_t optional_size = Le16(coff + 16);
  image.characteristics_ = Le16(coff + 18);
  image.optional_header_offset_ = image.nt_headers_offset_ + 4 + kCoffHeaderSize;

  // Optional header.
  if (!ReadBytes(source, image.optional_header_offset_, optional_size,
                 &bytes)) {
    return std::nullopt;
  }
  // The magic takes two bytes and decides how large the fixed part must be, so the size is checked
  // twice: here, then against that part.
  if (optional_size < 2) {
    BadFormat();
    return std::nullopt;
  }
  const uint8_t* optional = bytes.data();
  const uint16_t magic = Le16(optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) {
    BadFormat();
    return std::nullopt;
  }
  image.pe32_plus_ = magic == kPe32PlusMagic;
  const uint64_t fixed = image.pe32_plus_ ? kPe32PlusFixedSize : kPe32FixedSize;
  if (optional_size < fixed) {
    BadFormat();
    return std::nullopt;
  }
  // PE32+ has an 8-byte base at offset 24; PE32 has another 4-byte field there and its base at 28.
  // The fields from offset 56 to 68 therefore line up in both.
  image.image_base_ =
      image.pe32_plus_ ? Le64(optional + 24) : Le32(optional + 28);
  image.size_of_image_ = Le32(optional + 56);
  image.size_of_headers_ = Le32(optional + 60);
  image.checksum_ = Le32(optional + 64);
  image.subsystem_ = Le16(optional + 68);
  // The count is the last field of the fixed part: offset 92 in PE32, 108 in PE32+.
  const uint32_t directory_count = Le32(optional + fixed - 4);
  // With a PE32+ optional header of 240 bytes, (240 - 112) / 8 allows 16 directories, and a count
  // of 17 is refused.
  if (directory_count > (optional_size - fixed) / 8) {
    BadFormat();
    return std::nullopt;
  }
  image.directories_offset_ = image.optional_header_offset_ + fixed;
  // Entries past the sixteenth must still fit in the header but are not kept.
  for (uint32_t i = 0; i < directory_count && i < kMaxDirectories; ++i) {
    const uint8_t* entry = optional + fixed + 8 * i;
    image.directories_.push_back({Le32(entry), Le32(entry + 4)});
  }

  // Section table.
  const uint64_t table_offset = image.optional_header_offset_ + optional_size;
  // The table starts after the declared optional header size, not after the last directory. At
  // offset 0x188, three sections end at 0x200. A count of zero reads nothing and is accepted.
  if (!ReadBytes(source, table_offset, section_count * kSectionHeaderSize,
                 &bytes)) {
    return std::nullopt;
  }
  image.section_table_end_ = table_offset + section_count * kSectionHeaderSize;
  image.sections_.reserve(section_count);
  for (uint16_t i = 0; i < section_count; ++i) {
    image.sections_.push_back(SectionFrom(bytes.data() + i * kSectionHeaderSize));
  }
  return image;
}

std::optional<PeDataDirectory> PeImage::directory(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= directories_.size()) {
    return std::nullopt;
  }
  return directories_[index];
}

std::optional<uint64_t> PeImage::directory_entry_offset(int index) const {
  if (!directory(index)) return std::nullopt;
  // This is where the 8-byte entry itself lies in the file, not the data it describes.
  return directories_offset_ + 8 * static_cast<uint64_t>(index);
}

// Maps a range only if all of it lies in the headers or in one section's raw data. For a section
// at address 0x1000 with raw data of 0x200 bytes at 0x400, rva 0x1010 and length 0x20 give 0x410.
std::optional<uint64_t> PeImage::RvaToFileOffset(uint32_t rva,
                                                 uint32_t length) const {
  const uint64_t end = static_cast<uint64_t>(rva) + length;
  auto in_file = [&](uint64_t offset) -> std::optional<uint64_t> {
    if (offset + length > file_size_) return std::nullopt;
    return offset;
  };
  // Headers are mapped at the start of the image, so their RVA equals their file offset.
  if (end <= size_of_headers_) return in_file(rva);
  for (const PeSection& section : sections_) {
    const uint64_t start = section.virtual_address;
    // Also keeps end - start below from going negative.
    if (rva < start) continue;
    // The loader maps VirtualSize bytes; bytes beyond the raw data are
    // zero-filled and have no place in the file.
    if (end - start > section.size_of_raw_data) continue;
    // A virtual size of zero sets no limit; the raw size alone then bounds the range.
    if (section.virtual_size != 0 && end - start > section.virtual_size) {
      continue;
    }
    return in_file(section.pointer_to_raw_data + (rva - start));
  }
  return std::nullopt;
}

std::optional<PeCertificateTable> PeImage::certificate_table() const {
  std::optional<PeDataDirectory> entry = directory(kPeDirectorySecurity);
  if (!entry) return std::nullopt;
  // The security directory's address field holds a file offset, unlike the other directories, so
  // it does not go through RvaToFileOffset. The dereference holds because directory() accepted the
  // same index above.
  return PeCertificateTable{*directory_entry_offset(kPeDirectorySecurity),
                            entry->virtual_address, entry->size};
}

bool ReadCertificateTable(const PeImage& image, const PeByteSource& source,
                          std::vector<uint8_t>* table) {
  table->clear();
  std::optional<PeCertificateTable> entry = image.certificate_table();
  // An image without certificates is a success with an empty table, so callers must look at the
  // table as well as the result.
  if (!entry || entry->size == 0) return true;
  // A table starting inside the headers or section table is refused.
  if (entry->file_offset < image.section_table_end()) return BadFormat();
  return ReadBytes(source, entry->file_offset, entry->size, table);
}

std::optional<std::vector<PeCertificate>> ParseCertificateEntries(
    absl::Span<const uint8_t> table) {
  std::vector<PeCertificate> entries;
  uint64_t offset = 0;
  while (offset < table.size()) {
    const uint64_t rest = table.size() - offset;
    if (rest < kCertificateHeaderSize) {
      BadFormat();
      return std::nullopt;
    }
    const uint8_t* header = table.data() + offset;
    const uint32_t length = Le32(header);
    // The length includes the 8-byte header. Requiring at least 8 also makes each pass advance.
    if (length < kCertificateHeaderSize || length > rest) {
      BadFormat();
      return std::nullopt;
    }
    PeCertificate certificate;
    certificate.revision = Le16(header + 4);
    certificate.certificate_type = Le16(header + 6);
    certificate.data.assign(header + kCertificateHeaderSize, header + length);
    entries.push_back(std::move(certificate));
    // Entries start on 8-byte boundaries; padding after the last may be
    // cut off by the table's end.
    offset += (static_cast<uint64_t>(length) + 7) & ~uint64_t{7};
  }
  return entries;
}

}  // namespace kest::win32
