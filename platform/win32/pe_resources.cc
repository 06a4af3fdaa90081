// The resource tree walk: three levels (type, name, language) below the
// root, each a directory of 8-byte entries, ending in a 16-byte data entry
// whose RVA is mapped through the section table.
#include "platform/win32/pe_resources.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "absl/strings/numbers.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/little_endian.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Has two uses: in an entry's name field it marks a string offset instead of an id, and in its
// target field a subdirectory instead of a data entry. It is masked off before the rest is used as
// an offset.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint64_t kDirectoryHeaderSize = 16;
constexpr uint64_t kEntrySize = 8;
constexpr uint64_t kDataEntrySize = 16;

// Folds only a to z; other characters must match exactly.
char16_t FoldAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The resource section's bytes, with every offset inside checked against it.
class ResourceTree {
 public:
  explicit ResourceTree(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // FindEntry uses all three. Matches returns kFound merely to say that the entry was readable,
  // and gives the answer through its bool.
  enum class Outcome { kFound, kNotFound, kMalformed };

  // The OffsetToData of the entry matching `key` (or, without a key, the
  // first entry) in the directory at `offset`.
  Outcome FindEntry(uint32_t offset, const PeResourceKey* key,
                    uint32_t* target) const {
    if (!Fits(offset, kDirectoryHeaderSize)) return Outcome::kMalformed;
    const uint8_t* header = bytes_.data() + offset;
    // Adds the named and the id entries, which lie in one run. The sum is 64-bit, so two counts of
    // 0xFFFF cannot wrap.
    const uint64_t count =
        static_cast<uint64_t>(Le16(header + 12)) + Le16(header + 14);
    const uint64_t entries = offset + kDirectoryHeaderSize;
    // This one check covers every entry read in the loop below.
    if (!Fits(entries, count * kEntrySize)) return Outcome::kMalformed;
    // Scans in order and does not rely on the entries being sorted. An empty directory gives
    // kNotFound, even without a key.
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* entry = bytes_.data() + entries + i * kEntrySize;
      bool matches = key == nullptr;
      if (!matches) {
        Outcome name_outcome = Matches(Le32(entry), *key, &matches);
        // A broken name ends the search, even if a later entry would match.
        if (name_outcome == Outcome::kMalformed) return name_outcome;
      }
      if (matches) {
        *target = Le32(entry + 4);
        return Outcome::kFound;
      }
    }
    return Outcome::kNotFound;
  }

  std::optional<PeDataDirectory> DataEntry(uint32_t offset) const {
    if (!Fits(offset, kDataEntrySize)) return std::nullopt;
    const uint8_t* entry = bytes_.data() + offset;
    // The address is an RVA in the image, unlike the tree's other offsets, which count from the
    // start of the resource directory.
    return PeDataDirectory{Le32(entry), Le32(entry + 4)};
  }

 private:
  bool Fits(uint64_t offset, uint64_t length) const {
    // Subtracts instead of adding, so a huge length cannot wrap. The first test keeps the
    // subtraction from going below zero.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  Outcome Matches(uint32_t name_field, const PeResourceKey& key,
                  bool* matches) const {
    const bool is_name = (name_field & kHighBit) != 0;
    *matches = false;
    if (key.is_id) {
      *matches = !is_name && name_field == key.id;
      return Outcome::kFound;
    }
    if (!is_name) return Outcome::kFound;
    const uint64_t at = name_field & ~kHighBit;
    if (!Fits(at, 2)) return Outcome::kMalformed;
    const uint16_t length = Le16(bytes_.data() + at);
    // The length counts 2-byte units. It is checked before being compared with the key, so a
    // string that runs out of the section is malformed whatever its length.
    if (!Fits(at + 2, 2 * static_cast<uint64_t>(length))) {
      return Outcome::kMalformed;
    }
    if (length != key.name.size()) return Outcome::kFound;
    for (uint16_t i = 0; i < length; ++i) {
      const char16_t c = Le16(bytes_.data() + at + 2 + 2 * i);
      if (FoldAscii(c) != FoldAscii(key.name[i])) return Outcome::kFound;
    }
    *matches = true;
    return Outcome::kFound;
  }

  std::vector<uint8_t> bytes_;
};

std::optional<PeResourceLocation> Fail(DWORD error) {
  SetLastError(error);
  return std::nullopt;
}

}  // namespace

std::optional<PeResourceKey> PeResourceKey::FromAnsi(LPCSTR text) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(text);
  if (value == 0) return std::nullopt;
  // Such a value is an id, not an address, so this must come before text is read.
  if (value < 0x10000) return Id(static_cast<uint16_t>(value));
  if (text[0] == '#') {
    uint32_t id = 0;
    // "#70000" parses but exceeds 16 bits, so it falls through and becomes a name with its "#"
    // kept.
    if (absl::SimpleAtoi(text + 1, &id) && id < 0x10000) {
      return Id(static_cast<uint16_t>(id));
    }
  }
  std::u16string name;
  for (const char* c = text; *c != '\0'; ++c) {
    // Without the unsigned cast, byte 0xE9 could become 0xFFE9 where char is signed.
    name.push_back(static_cast<unsigned char>(*c));
  }
  return Name(std::move(name));
}

std::optional<PeResourceLocation> FindPeResource(const PeImage& image,
                                                 const PeByteSource& source,
                                                 const PeResourceKey& type,
                                                 const PeResourceKey& name) {
  std::optional<PeDataDirectory> directory =
      image.directory(kPeDirectoryResource);
  if (!directory || directory->size == 0) {
    return Fail(ERROR_RESOURCE_DATA_NOT_FOUND);
  }
  // The mapping proves that the whole directory lies in the file, which also limits the buffer
  // allocated next to the file's size.
  std::optional<uint64_t> start =
      image.RvaToFileOffset(directory->virtual_address, directory->size);
  if (!start) return Fail(ERROR_BAD_EXE_FORMAT);
  std::vector<uint8_t> bytes(directory->size);
  // The source has already set the last error, so it is passed on unchanged.
  if (!source.ReadAt(*start, absl::MakeSpan(bytes))) return std::nullopt;
  const ResourceTree tree(std::move(bytes));

  // Type, then name, then the first language. The first two levels must
  // lead to subdirectories and the last to a data entry; a subdirectory
  // that points back at one of its parents is a loop.
  const PeResourceKey* keys[] = {&type, &name, nullptr};
  const DWORD not_found[] = {ERROR_RESOURCE_TYPE_NOT_FOUND,
                             ERROR_RESOURCE_NAME_NOT_FOUND,
                             ERROR_RESOURCE_LANG_NOT_FOUND};
  uint32_t parents[3] = {};
  uint32_t offset = 0;
  for (int level = 0; level < 3; ++level) {
    parents[level] = offset;
    uint32_t target = 0;
    switch (tree.FindEntry(offset, keys[level], &target)) {
      case ResourceTree::Outcome::kNotFound:
        return Fail(not_found[level]);
      case ResourceTree::Outcome::kMalformed:
        return Fail(ERROR_BAD_EXE_FORMAT);
      case ResourceTree::Outcome::kFound:
        break;
    }
    const bool is_directory = (target & kHighBit) != 0;
    // For levels 0 and 1 the target must be a directory, for level 2 it must not be.
    if (is_directory != (level < 2)) return Fail(ERROR_BAD_EXE_FORMAT);
    offset = target & ~kHighBit;
    // At level 1 both the root and the type directory are compared: from a type directory at 24,
    // target 0x80000018 masks to 24 and is refused.
    for (int parent = 0; parent <= level && level < 2; ++parent) {
      if (parents[parent] == offset) return Fail(ERROR_BAD_EXE_FORMAT);
    }
  }
  std::optional<PeDataDirectory> data = tree.DataEntry(offset);
  if (!data) return Fail(ERROR_BAD_EXE_FORMAT);
  // The bytes may lie in another section than the tree, so they are mapped through the image and
  // not looked up in the tree's buffer.
  std::optional<uint64_t> location =
      image.RvaToFileOffset(data->virtual_address, data->size);
  if (!location) return Fail(ERROR_BAD_EXE_FORMAT);
  return PeResourceLocation{*location, data->size};
}

}  // namespace kest::win32
