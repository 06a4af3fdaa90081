// Extraction of the archive appended behind an installer's PE image: the
// magic "B*", then entries of a 64-bit size, a NUL-terminated name and the
// payload, ending with an empty entry. Every outcome is a message through
// the extractor's callback.
#ifndef KEST_INTEGRITY_PE_EXTRACTOR_EXTRACTOR_H_
#define KEST_INTEGRITY_PE_EXTRACTOR_EXTRACTOR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "platform/win32/types.h"

namespace vostra::desktop::win32 {

struct AppendedFileEntry {
  uint64_t size = 0;    // payload bytes
  uint64_t offset = 0;  // absolute file offset of the payload's first byte
};

// Name (compared as unsigned bytes) to entry; the end marker is the entry
// with the empty name.
using AppendedFiles = std::map<std::string, AppendedFileEntry>;

using ExtractorMessageCallback = std::function<void(std::string)>;

class PEExtractor {
 public:
  // Opens nothing yet.
  PEExtractor(std::string path, ExtractorMessageCallback callback);
  PEExtractor(const PEExtractor&) = delete;
  PEExtractor& operator=(const PEExtractor&) = delete;
  ~PEExtractor();  // closes the executable when it was opened

  // Writes every entry into `output_directory` (an empty one is refused),
  // in name order; entry names that would leave it are skipped. Exported
  // from the library under its C++ name.
  __attribute__((visibility("default"))) void ExtractAppendedArchive(
      std::string_view output_directory);

  // Opens the executable, checks the magic behind its image and returns the
  // offset of the first entry.
  absl::StatusOr<uint64_t> FindAppendedArchive();

  // The entries from `file`, positioned at the first one at `offset`. The
  // listing ends at the end marker, or early (keeping the entries before)
  // at a failed read or seek, the end of the file, a name without its NUL
  // within 260 bytes, a payload larger than the rest of the file, or a name
  // seen before.
  static AppendedFiles GetAppendedFiles(
      HANDLE file, uint64_t offset, const ExtractorMessageCallback& callback);

  // Copies `size` bytes from `file`'s position to `output` in 1024-byte
  // chunks; the bytes written, less than `size` after a failure.
  static uint64_t ExtractFileFromPE(HANDLE file, HANDLE output, uint64_t size,
                                    const ExtractorMessageCallback& callback);

 private:
  void Send(std::string message) const { callback_(std::move(message)); }

  const std::string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  const ExtractorMessageCallback callback_;
};

}  // namespace vostra::desktop::win32

#endif  // KEST_INTEGRITY_PE_EXTRACTOR_EXTRACTOR_H_
