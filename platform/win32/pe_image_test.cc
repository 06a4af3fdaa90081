// The PE reader over images built by the tests: header fields and offsets of
// both optional-header kinds, malformed headers, RVA mapping, the
// certificate table and the resource tree, and reading through a handle.
#include "platform/win32/pe_image.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/testing/pe_builder.h"
#include "platform/win32/testing/temp_folder.h"
#include "platform/win32/winerror.h"

namespace {

using kest::win32::FindPeResource;
using kest::win32::ParseCertificateEntries;
using kest::win32::PeFileSource;
using kest::win32::PeImage;
using kest::win32::PeMemorySource;
using kest::win32::PeResourceKey;
using kest::win32::ReadCertificateTable;
using kest::win32::testing::CertificateEntry;
using kest::win32::testing::PeBuilder;
using kest::win32::testing::PutLe16;
using kest::win32::testing::PutLe32;

// Takes the characters without a closing NUL, so Bytes("code") is exactly four bytes. A literal
// passed here is cut at its first NUL, since it becomes a std::string first.
std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The temporary source lives until the end of the return statement. That is enough because PeImage
// holds its header fields, directories and sections by value and keeps no reference to the source.
std::optional<PeImage> ParseBytes(const std::vector<uint8_t>& bytes) {
  return PeImage::Parse(PeMemorySource(bytes));
}

// Both optional-header kinds run through the same checks because their fields differ in width and
// position. The expected offsets come from the builder's constants, so the reader is compared with
// the layout that was written, not with its own arithmetic.
TEST(PeImageTest, ReadsHeadersOfBothKinds) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    PeBuilder builder(plus);
    builder.AddSection(".text", Bytes("code")).AddSection(".data", Bytes("x"));
    const std::vector<uint8_t> bytes = builder.Build();
    std::optional<PeImage> image = ParseBytes(bytes);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->is_pe32_plus(), plus);
    EXPECT_EQ(image->machine(), plus ? 0x8664 : 0x14C);
    EXPECT_EQ(image->image_base(), plus ? 0x140000000ull : 0x400000u);
    EXPECT_EQ(image->size_of_headers(), PeBuilder::kFileAlignment);
    EXPECT_EQ(image->nt_headers_offset(), PeBuilder::kNtOffset);
    // CheckSum is 64 bytes into the optional header in both kinds: PE32+ widens ImageBase to 8
    // bytes but drops the 4-byte BaseOfData before it, so later fields stay in step up to this
    // point.
    EXPECT_EQ(image->checksum_offset(), PeBuilder::kOptionalHeaderOffset + 64);
    EXPECT_EQ(image->data_directories().size(), 16u);
    EXPECT_EQ(image->directory_entry_offset(4), builder.DirectoryEntryOffset(4));
    // Two sections at 40 bytes a row put the end of the table 80 bytes after its start.
    EXPECT_EQ(image->section_table_end(), builder.SectionTableOffset() + 80);
    ASSERT_EQ(image->sections().size(), 2u);
    EXPECT_EQ(image->sections()[1].name, ".data");
    // The second section shows that memory and file positions are kept apart: sections step by
    // 0x1000 in memory but by 0x200 in the file, so .data is at RVA 0x2000 and file offset 0x400.
    EXPECT_EQ(image->sections()[1].virtual_address, 0x2000u);
    EXPECT_EQ(image->sections()[1].pointer_to_raw_data, 0x400u);
    EXPECT_EQ(image->sections()[1].size_of_raw_data, 0x200u);
    EXPECT_EQ(image->RvaToFileOffset(0x2000, 1), 0x400u);
  }
}

// Each case copies one good image and damages a single place, so the rejection can be put down to
// that change. All of them must end in the same error code.
TEST(PeImageTest, MalformedHeadersAreBadExeFormat) {
  PeBuilder builder;
  builder.AddSection(".text", Bytes("code"));
  const std::vector<uint8_t> good = builder.Build();
  const uint32_t optional = PeBuilder::kOptionalHeaderOffset;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
  };
  // The offsets into the headers count from the 4-byte signature: the section count is at +6 and
  // the optional header's size at +20. A size of 90 is below the 96 bytes of fixed PE32 fields,
  // and 17 directories are one more than the 16 there is room for. The ELF literal is split in two
  // because E is a hex digit and would otherwise be read as part of the \x7f escape.
  const Case cases[] = {
      {"empty", [](auto* b) { b->clear(); }},
      {"shorter than the DOS header", [](auto* b) { b->resize(63); }},
      {"no MZ", [](auto* b) { (*b)[0] = 'X'; }},
      {"an ELF file", [](auto* b) { *b = Bytes("\x7f" "ELF"); b->resize(4096); }},
      {"e_lfanew past the end", [](auto* b) { PutLe32(b, 0x3C, 0xFFFFFFF0u); }},
      {"e_lfanew at the end", [](auto* b) {
         // Leaves 8 bytes after e_lfanew: enough for the 4-byte signature but not for the 20-byte
         // COFF header behind it, so checking the offset alone would not do.
         PutLe32(b, 0x3C, static_cast<uint32_t>(b->size() - 8)); }},
      {"no PE signature", [](auto* b) { (*b)[PeBuilder::kNtOffset + 1] = 'X'; }},
      {"unknown magic", [&](auto* b) { PutLe16(b, optional, 0x107); }},
      {"optional header smaller than its fields",
       [](auto* b) { PutLe16(b, PeBuilder::kNtOffset + 20, 90); }},
      {"optional header past the end",
       [](auto* b) { b->resize(PeBuilder::kOptionalHeaderOffset + 100); }},
      {"more directories than the header holds",
       [&](auto* b) { PutLe32(b, optional + 92, 17); }},
      {"section table past the end",
       [](auto* b) { PutLe16(b, PeBuilder::kNtOffset + 6, 0xFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(&bytes);
    // Clears the error of the previous case, which had the same value and would hide a parse that
    // fails without setting one.
    SetLastError(0);
    EXPECT_FALSE(ParseBytes(bytes).has_value());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  }
}

TEST(PeImageTest, FewerDirectoriesLeaveNoCertificateEntry) {
  std::vector<uint8_t> bytes =
      PeBuilder().AddSection(".text", Bytes("code")).Build();
  // Lowers the directory count of the PE32 header from 16 to 4, which leaves indexes 0 to 3. The
  // security entry is index 4, so it is now absent although its bytes are still in the header.
  PutLe32(&bytes, PeBuilder::kOptionalHeaderOffset + 92, 4);
  std::optional<PeImage> image = ParseBytes(bytes);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->data_directories().size(), 4u);
  EXPECT_FALSE(image->certificate_table().has_value());
  EXPECT_FALSE(image->directory_entry_offset(4).has_value());
  // Starts with a stale byte to show that the call empties the output when the image has no
  // certificates. Success with an empty table is how that state is told apart from a failure.
  std::vector<uint8_t> table = {1};
  EXPECT_TRUE(ReadCertificateTable(*image, PeMemorySource(bytes), &table));
  EXPECT_TRUE(table.empty());
}

TEST(PeImageTest, RvaMapsOnlyIntoRawDataInTheFile) {
  PeBuilder builder;
  // The 0x300 bytes are padded to the file alignment, so the raw data is 0x400 bytes long and
  // fills file offsets 0x200 to 0x5FF.
  builder.AddSection(".text", std::vector<uint8_t>(0x300, 1));
  std::vector<uint8_t> bytes = builder.Build();
  // The first row of the section table; VirtualSize follows the 8-byte name. Raising it to 0x2000
  // makes the section cover RVAs 0x1000 to 0x2FFF while the file backs only the first 0x400 bytes.
  const uint32_t row = builder.SectionTableOffset();
  PutLe32(&bytes, row + 8, 0x2000);  // VirtualSize beyond the raw data
  std::optional<PeImage> image = ParseBytes(bytes);
  ASSERT_TRUE(image.has_value());
  struct Case {
    uint32_t rva, length;
    std::optional<uint64_t> offset;
  };
  // Inside the section the file offset is rva - 0x1000 + 0x200, so 0x13FF gives 0x5FF. A range
  // must fit as a whole: two bytes from 0x13FF fail although the first is in the file. In the last
  // row rva + length would wrap to 0xFFFFFFFE in 32 bits and could pass a careless bounds check.
  const Case cases[] = {
      {0x40, 4, 0x40},                   // inside the headers
      {0x1000, 0x400, 0x200},            // the whole raw data
      {0x13FF, 1, 0x5FF},                // its last byte
      {0x13FF, 2, std::nullopt},         // crosses into zero fill
      {0x1800, 1, std::nullopt},         // zero fill only
      {0x3000, 1, std::nullopt},         // no section
      {0xFFFFFFFF, 0xFFFFFFFF, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rva);
    EXPECT_EQ(image->RvaToFileOffset(c.rva, c.length), c.offset);
  }
  // Raw data that the section table places past the end of a cut file.
  bytes.resize(0x300);
  // Parsing still succeeds because the headers and section table end before 0x200. Only the
  // mapping fails: 0x200 bytes from RVA 0x1000 would need the file to reach 0x400, and it now
  // stops at 0x300.
  image = ParseBytes(bytes);
  ASSERT_TRUE(image.has_value());
  EXPECT_FALSE(image->RvaToFileOffset(0x1000, 0x200).has_value());
}

// Follows a table from the builder to the file and back, first as raw bytes and then as separate
// entries.
TEST(PeImageTest, CertificateTableAndEntries) {
  // Seven data bytes and the 8-byte header make a length of 15, so the next entry starts at 16.
  // The parser has to round up to find it, yet must not return the padding byte as data.
  const std::vector<uint8_t> first = CertificateEntry(Bytes("pkcs7-a"));
  const std::vector<uint8_t> second = CertificateEntry(Bytes("second"));
  std::vector<uint8_t> table = first;
  table.insert(table.end(), second.begin(), second.end());
  PeBuilder builder;
  // The appended bytes belong to no section. They move the certificate table away from the end of
  // the last section, so its position can only come from the directory entry.
  builder.AddSection(".text", Bytes("code")).Append(Bytes("tail"));
  builder.SetCertificateTable(table);
  const std::vector<uint8_t> bytes = builder.Build();
  std::optional<PeImage> image = ParseBytes(bytes);
  ASSERT_TRUE(image.has_value());
  ASSERT_TRUE(image->certificate_table().has_value());
  EXPECT_EQ(image->certificate_table()->entry_offset,
            builder.DirectoryEntryOffset(4));
  EXPECT_EQ(image->certificate_table()->file_offset,
            builder.ImageEnd() + 8);  // "tail" padded to 8
  std::vector<uint8_t> read;
  ASSERT_TRUE(ReadCertificateTable(*image, PeMemorySource(bytes), &read));
  EXPECT_EQ(read, table);
  auto entries = ParseCertificateEntries(read);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].revision, 0x200);
  EXPECT_EQ((*entries)[0].certificate_type, 2);
  EXPECT_EQ((*entries)[0].data, Bytes("pkcs7-a"));
  EXPECT_EQ((*entries)[1].data, Bytes("second"));
}

TEST(PeImageTest, CertificateTablesOutOfBoundsAreRefused) {
  PeBuilder builder;
  builder.AddSection(".text", Bytes("code"))
      .SetCertificateTable(CertificateEntry(Bytes("pkcs7")));
  const std::vector<uint8_t> good = builder.Build();
  // The 8-byte directory entry holds the table's file offset and, 4 bytes on, its size. The cases
  // overwrite both.
  const uint32_t entry = builder.DirectoryEntryOffset(4);
  struct Case {
    const char* what;
    uint32_t offset, size;
  };
  // The first range starts inside the file and runs 8 bytes over its end. The last would fit in
  // the file, but it starts in the headers and is refused for that reason.
  const Case cases[] = {
      {"past the end", static_cast<uint32_t>(good.size() - 8), 16},
      {"offset past the end", 0xFFFFFFF0u, 8},
      {"inside the headers", 0x10, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    PutLe32(&bytes, entry, c.offset);
    PutLe32(&bytes, entry + 4, c.size);
    std::optional<PeImage> image = ParseBytes(bytes);
    // A bad certificate range does not make the image unparseable; it is found only when the table
    // is read.
    ASSERT_TRUE(image.has_value());
    std::vector<uint8_t> table;
    SetLastError(0);
    EXPECT_FALSE(ReadCertificateTable(*image, PeMemorySource(bytes), &table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  }
  struct EntryCase {
    const char* what;
    std::vector<uint8_t> table;
  };
  // The first four bytes are the little-endian entry length, header included. A length of 4 cannot
  // cover the 8-byte header, and 0x10 asks for 16 bytes from a table of 9.
  const EntryCase entry_cases[] = {
      {"shorter than a header", {1, 2, 3}},
      {"length below the header", {4, 0, 0, 0, 0, 2, 2, 0}},
      {"length past the table", {0x10, 0, 0, 0, 0, 2, 2, 0, 1}},
  };
  for (const EntryCase& c : entry_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ParseCertificateEntries(c.table).has_value());
  }
}

constexpr uint16_t kManifestType = 24;

TEST(PeResourcesTest, FindsResourcesByIdAndNumberText) {
  PeBuilder builder(/*pe32_plus=*/true);
  builder.AddSection(".text", Bytes("code"))
      .AddResource(kManifestType, 22756, Bytes("<Manifest/>"))
      .AddResource(kManifestType, 1, Bytes("app manifest"))
      .AddResource(10, 7, Bytes("raw data"));
  const std::vector<uint8_t> bytes = builder.Build();
  const PeMemorySource source(bytes);
  std::optional<PeImage> image = PeImage::Parse(source);
  ASSERT_TRUE(image.has_value());
  // Cuts the text out of the whole file, so a location given relative to the resource section
  // would fail the comparison.
  auto text_at = [&](const kest::win32::PeResourceLocation& where) {
    return std::string(bytes.begin() + where.file_offset,
                       bytes.begin() + where.file_offset + where.size);
  };
  auto found = FindPeResource(*image, source, PeResourceKey::Id(24),
                              PeResourceKey::Id(22756));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(text_at(*found), "<Manifest/>");
  // The "#" forms must reach the same entries as plain ids. Dereferencing the results at once is
  // fine because FromAnsi gives nullopt only for null.
  found = FindPeResource(*image, source, *PeResourceKey::FromAnsi("#10"),
                         *PeResourceKey::FromAnsi("#7"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(text_at(*found), "raw data");

  struct Case {
    PeResourceKey type, name;
    DWORD error;
  };
  // The error tells at which level the search stopped: type 3 is missing, whereas type 24 exists
  // and only its name is not found. A text key does not match entries stored by id, so "MANIFEST"
  // counts as a missing name, not as a malformed tree.
  const Case cases[] = {
      {PeResourceKey::Id(3), PeResourceKey::Id(1),
       ERROR_RESOURCE_TYPE_NOT_FOUND},
      {PeResourceKey::Id(24), PeResourceKey::Id(2),
       ERROR_RESOURCE_NAME_NOT_FOUND},
      {PeResourceKey::Id(24), PeResourceKey::Name(u"MANIFEST"),
       ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(FindPeResource(*image, source, c.type, c.name).has_value());
    EXPECT_EQ(GetLastError(), c.error);
  }
  const std::vector<uint8_t> plain =
      PeBuilder().AddSection(".text", Bytes("code")).Build();
  image = ParseBytes(plain);
  ASSERT_TRUE(image.has_value());
  EXPECT_FALSE(FindPeResource(*image, PeMemorySource(plain),
                              PeResourceKey::Id(24), PeResourceKey::Id(1))
                   .has_value());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST(PeResourcesTest, HostileTreesAreRefused) {
  // One type (24) with one name (1) with one language: root at 0, the type
  // directory at 24, the name directory at 48, the data entry at 72.
  PeBuilder builder;
  builder.AddSection(".text", Bytes("code"))
      .AddResource(kManifestType, 1, Bytes("data"));
  const std::vector<uint8_t> good = builder.Build();
  // The resource section is the last one and takes a single file-alignment unit, so it starts that
  // far before the end of the image.
  const uint32_t rsrc = builder.ImageEnd() - PeBuilder::kFileAlignment;
  struct Case {
    const char* what;
    uint32_t at, value;
    bool is_16_bit;
    bool by_name = false;  // look the type up by name: names are read
  };
  // A directory's first entry follows its 16-byte header, with the name field at +16 and the
  // target at +20. With the high bit masked off, 0x80000018 is offset 24, the type directory
  // itself. For the name length case, offset 0x44 is 68, where the language entry's target 72 is
  // read as a length: 144 bytes from offset 70 would end at 214, and the case relies on the
  // resource directory ending before that.
  const Case cases[] = {
      {"type entry points back at the root", rsrc + 20, 0x80000000u, false},
      {"name entry points back at its type", rsrc + 24 + 20, 0x80000018u, false},
      {"language entry is a directory", rsrc + 48 + 20, 0x80000000u, false},
      {"type entry is a data entry", rsrc + 20, 72, false},
      {"subdirectory past the section", rsrc + 20, 0x8000FFF0u, false},
      {"entry count past the section", rsrc + 14, 0xFFFF, true},
      {"data entry past the section", rsrc + 48 + 20, 0xFFFFFFF0u, false},
      {"data RVA outside every section", rsrc + 72, 0x9000, false},
      {"data size past the raw data", rsrc + 76, 0x10000, false},
      {"name string past the section", rsrc + 16, 0x8000FFFEu, false, true},
      {"name length past the section", rsrc + 16, 0x80000044u, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    // The entry count is a 16-bit field at +14; a 32-bit write there would also damage the name
    // field of the first entry at +16.
    if (c.is_16_bit) {
      PutLe16(&bytes, c.at, static_cast<uint16_t>(c.value));
    } else {
      PutLe32(&bytes, c.at, c.value);
    }
    const PeMemorySource source(bytes);
    std::optional<PeImage> image = PeImage::Parse(source);
    ASSERT_TRUE(image.has_value());
    SetLastError(0);
    // An id key is compared with the name field alone and reads no string, so the two string cases
    // need a name key. Its text does not matter because the bounds check comes before the
    // comparison.
    const PeResourceKey type =
        c.by_name ? PeResourceKey::Name(u"T") : PeResourceKey::Id(24);
    EXPECT_FALSE(FindPeResource(*image, source, type, PeResourceKey::Id(1))
                     .has_value());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  }
}

TEST(PeResourcesTest, FromAnsiKeys) {
  EXPECT_FALSE(PeResourceKey::FromAnsi(nullptr).has_value());
  // An id passed the MAKEINTRESOURCE way: the pointer's value is the id and it must not be
  // dereferenced.
  auto id = PeResourceKey::FromAnsi(reinterpret_cast<LPCSTR>(uintptr_t{24}));
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(id->is_id);
  EXPECT_EQ(id->id, 24);
  auto name = PeResourceKey::FromAnsi("#70000");  // too large for an id
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->is_id);
  EXPECT_EQ(name->name, u"#70000");
}

class PeFileSourceTest : public kest::win32::testing::TempFolderTest {};

TEST_F(PeFileSourceTest, ReadsThroughAHandleWithoutMovingIt) {
  const std::vector<uint8_t> bytes =
      PeBuilder().AddSection(".text", Bytes("code")).Build();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is opened again.
  std::ofstream(folder_.Child("a.exe"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const HANDLE file =
      CreateFileW(folder_.WideChild("a.exe").c_str(), GENERIC_READ,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  auto source = PeFileSource::ForHandle(file);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->size(), bytes.size());
  std::optional<PeImage> image = PeImage::Parse(*source);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->sections().size(), 1u);
  // Moving by 0 from the current position only asks where the pointer is. It must still be 0 after
  // the headers were read.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 0u);
  CloseHandle(file);

  // The test program itself is an ELF file.
  char self[4096];
  // readlink adds no NUL, so the path is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  const std::u16string wide(self, self + length);
  const HANDLE elf = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(elf, INVALID_HANDLE_VALUE);
  source = PeFileSource::ForHandle(elf);
  ASSERT_NE(source, nullptr);
  SetLastError(0);
  EXPECT_FALSE(PeImage::Parse(*source).has_value());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  CloseHandle(elf);
  // The handle value is stale after CloseHandle, and ForHandle must report that when the source is
  // made, not at the first read.
  EXPECT_EQ(PeFileSource::ForHandle(elf), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
