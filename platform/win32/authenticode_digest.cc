// Streams the hashed ranges of the image through one reused buffer.
#include "platform/win32/authenticode_digest.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace kest::win32::authenticode {
namespace {

// Works out which byte ranges of a PE file its signature covers and feeds them in file order to
// one digest context. The positions come from the parsed image and are checked against the file
// size before any range is read. One buffer of at most 1 MiB serves all ranges, so memory use
// stays bounded for large files. The caller's string is written only after the last step succeeds.
constexpr size_t kBlockSize = 1 << 20;

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// An empty range succeeds without a read, which lets the caller pass ranges that vanish.
bool HashRange(const PeByteSource& source, uint64_t begin, uint64_t end,
               EVP_MD_CTX* context, std::vector<uint8_t>* buffer) {
  while (begin < end) {
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(end - begin, buffer->size()));
    if (!source.ReadAt(begin, absl::MakeSpan(buffer->data(), count))) {
      return false;
    }
    if (EVP_DigestUpdate(context, buffer->data(), count) != 1) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    begin += count;
  }
  return true;
}

}  // namespace

bool ImageDigest(const PeImage& image, const PeByteSource& source,
                 const EVP_MD* md, std::string* digest) {
  const std::optional<PeCertificateTable> table = image.certificate_table();
  const uint64_t file_size = source.size();
  const uint64_t checksum = image.checksum_offset();
  if (!table.has_value() || table->entry_offset < checksum + 4 ||
      table->entry_offset + 8 > file_size) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return false;
  }
  // With no table both bounds sit at the file's end, so the third range runs to the end and the
  // fourth is empty.
  uint64_t table_begin = file_size;
  uint64_t table_end = file_size;
  if (table->size != 0) {
    table_begin = table->file_offset;
    table_end = table_begin + table->size;
    if (table_begin < table->entry_offset + 8 || table_end > file_size) {
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return false;
    }
  }
  // With the checksum at 216, the entry at 296 and a table at 900 to 1000 in a 1000-byte file,
  // this hashes 0-216, 220-296 and 304-900.
  const std::pair<uint64_t, uint64_t> ranges[] = {
      {0, checksum},
      {checksum + 4, table->entry_offset},
      {table->entry_offset + 8, table_begin},
      {table_end, file_size},
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // The buffer must not be empty, or HashRange would read zero bytes and loop without advancing.
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::min<uint64_t>(kBlockSize, std::max<uint64_t>(file_size, 1))));
  for (const auto& [begin, end] : ranges) {
    if (!HashRange(source, begin, end, context.get(), &buffer)) return false;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), out, &size) != 1) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  digest->assign(reinterpret_cast<const char*>(out), size);
  return true;
}

}  // namespace kest::win32::authenticode
