// PEExtractor: finding the appended archive, listing its entries and
// copying each payload to its own file, with every seek taking the full
// 64-bit distance and every size checked against the file before use.
#include "integrity/pe_extractor/extractor.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "integrity/pe_extractor/entry_name.h"
#include "integrity/pe_extractor/parser.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/winerror.h"

namespace vostra::desktop::win32 {
namespace {

// Locates an archive behind a PE image, lists its entries and copies their payloads out as files.
// Control runs from ExtractAppendedArchive to FindAppendedArchive, which opens the executable and
// leaves its file pointer just past the magic, then to GetAppendedFiles, which walks the entry
// headers from there. ExtractFileFromPE comes last, for one accepted entry at a time, after a seek
// to the offset recorded in the listing. These steps share the file pointer of file_, so their
// order matters. A broken archive ends the listing early, and the entries found before that are
// still extracted.
constexpr unsigned char kMagic[2] = {0x42, 0x2A};  // "B*"
constexpr size_t kMaxNameBytes = 260;              // 259 and the NUL
constexpr DWORD kChunkSize = 1024;

// The new position after moving by `distance` from `method`'s origin, or
// nullopt with the last error set.
std::optional<uint64_t> Seek(HANDLE file, uint64_t distance, DWORD method) {
  // With the high half passed, SetFilePointer takes both halves as one signed 64-bit distance. A
  // distance of 2^31 therefore moves forward with a high half of 0, although its low half alone is
  // a negative LONG.
  LONG high = static_cast<LONG>(distance >> 32);
  // 0xFFFFFFFF is both the failure value and a valid low half, as at position 2^32 - 1, so the
  // last error is cleared first to tell the two apart.
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(
      file, static_cast<LONG>(static_cast<uint32_t>(distance)), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    return std::nullopt;
  }
  // SetFilePointer has replaced `high` with the upper half of the new position.
  return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
}

uint64_t Le64(const unsigned char* bytes) {
  uint64_t value = 0;
  // Little-endian, so the loop starts at the last byte: 05 01 followed by six zeros gives 0x105,
  // or 261.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// How reading one entry's header ended.
enum class HeaderRead { kRead, kStopped };

// Reads the NUL-terminated name, adding every byte read to *offset.
HeaderRead ReadName(HANDLE file, uint64_t* offset, std::string* name,
                    const ExtractorMessageCallback& callback) {
  while (true) {
    // Reading single bytes leaves the file pointer right behind the NUL, on the payload's first
    // byte, from where GetAppendedFiles seeks by the payload size.
    char byte = 0;
    DWORD read = 0;
    if (!ReadFile(file, &byte, 1, &read, nullptr)) {
      callback(absl::StrCat("GetAppendedFiles: Read failed: ", GetLastError()));
      return HeaderRead::kStopped;
    }
    if (read == 0) {
      callback("GetAppendedFiles: Archive ends before its end marker");
      return HeaderRead::kStopped;
    }
    ++*offset;
    if (byte == '\0') return HeaderRead::kRead;
    name->push_back(byte);
    // Tested after the append, so a 260th byte other than NUL stops the listing, while 259 bytes
    // and a NUL pass.
    if (name->size() == kMaxNameBytes) {
      callback(absl::StrCat("GetAppendedFiles: File name without its end "
                            "within ", kMaxNameBytes, " bytes"));
      return HeaderRead::kStopped;
    }
  }
}

}  // namespace

PEExtractor::PEExtractor(std::string path, ExtractorMessageCallback callback)
    : path_(std::move(path)), callback_(std::move(callback)) {}

// The handle outlives FindAppendedArchive because the listing and the copies read through it, so
// closing it is left to the destructor.
PEExtractor::~PEExtractor() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

absl::StatusOr<uint64_t> PEExtractor::FindAppendedArchive() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);  // a second run
  file_ = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    Send(absl::StrCat("ExtractAppendedArchive: Failed to create PE handle",
                      GetLastError()));
    return absl::InternalError("Failed to create PE handle");
  }
  // GetImageSize loads the image by its path, apart from file_, and gives 0 on failure. The seek
  // then goes to the start of the file, and the magic is compared with the file's first two bytes.
  const uint32_t image_size = GetImageSize(path_);
  const std::optional<uint64_t> moved = Seek(file_, image_size, FILE_BEGIN);
  // Saved at once, because building and sending the size message may change the last error.
  const DWORD seek_error = GetLastError();
  Send(absl::StrCat("ExtractAppendedArchive: PE Size: ", image_size));
  if (!moved) {
    Send(absl::StrCat("ExtractAppendedArchive: Failed to seek past PE header: ",
                      seek_error));
    return absl::InternalError("Failed to seek past PE header");
  }
  unsigned char magic[2] = {0, 0};
  DWORD read = 0;
  if (!ReadFile(file_, magic, sizeof(magic), &read, nullptr)) {
    Send(absl::StrCat("ExtractAppendedArchive: Failed to read magic header: ",
                      GetLastError()));
    return absl::InternalError("Failed to read magic header");
  }
  // A read at the end of the file succeeds with fewer bytes than asked for. The zeros set above
  // then remain, so a lone "B" fails on the second byte.
  if (magic[0] != kMagic[0] || magic[1] != kMagic[1]) {
    Send("ExtractAppendedArchive: No appended files found");
    return absl::NotFoundError("No appended files found");
  }
  return uint64_t{image_size} + sizeof(kMagic);
}

// Seeks over payloads instead of reading them, with `running` as the absolute offset of the next
// header. `offset` only feeds this arithmetic, so it must match the file pointer on entry. Behind
// an image of 1000 bytes the first entry starts at 1002; 8 size bytes and "b.txt" with its NUL put
// the payload at 1016, and 3 payload bytes put the next header at 1019.
AppendedFiles PEExtractor::GetAppendedFiles(
    HANDLE file, uint64_t offset, const ExtractorMessageCallback& callback) {
  callback(absl::StrCat("GetAppendedFiles: starting offset: ", offset));
  AppendedFiles files;
  LARGE_INTEGER file_size{};
  if (!GetFileSizeEx(file, &file_size)) {
    callback(absl::StrCat("GetAppendedFiles: Read failed: ", GetLastError()));
    return files;
  }
  const uint64_t end_of_file = static_cast<uint64_t>(file_size.QuadPart);
  uint64_t running = offset;
  while (true) {
    unsigned char size_bytes[8] = {};
    DWORD read = 0;
    if (!ReadFile(file, size_bytes, sizeof(size_bytes), &read, nullptr)) {
      callback(absl::StrCat("GetAppendedFiles: Read failed: ", GetLastError()));
      return files;
    }
    if (read < sizeof(size_bytes)) {
      callback("GetAppendedFiles: Archive ends before its end marker");
      return files;
    }
    const uint64_t size = Le64(size_bytes);
    running += sizeof(size_bytes);
    std::string name;
    if (ReadName(file, &running, &name, callback) == HeaderRead::kStopped) {
      return files;
    }
    const uint64_t payload_offset = running;
    // Checked before any seek or allocation: the payload must lie in the
    // file, which also keeps every later distance below 2^63.
    if (payload_offset > end_of_file || size > end_of_file - payload_offset) {
      callback(absl::StrCat("GetAppendedFiles: File size exceeds the archive: ",
                            name));
      return files;
    }
    const std::optional<uint64_t> next = Seek(file, size, FILE_CURRENT);
    if (!next) {
      callback(absl::StrCat("GetAppendedFiles: Seek failed: ", GetLastError()));
      return files;
    }
    // Looked up before the assignment below, so the first entry of a name keeps its size and
    // offset.
    if (files.contains(name)) {
      callback(absl::StrCat("GetAppendedFiles: File embedded multiple times: ",
                            name));
      return files;
    }
    // The end marker is stored before the return, so a complete listing holds an entry that
    // callers must skip.
    files[name] = {size, payload_offset};
    if (size == 0 && name.empty()) return files;
    running = *next;
  }
}

// A size of 1025 takes a chunk of 1024 bytes and one of 1. A short read ends the copy without
// writing that chunk, though its bytes count in total_read. A size of 0 touches neither handle.
uint64_t PEExtractor::ExtractFileFromPE(
    HANDLE file, HANDLE output, uint64_t size,
    const ExtractorMessageCallback& callback) {
  std::array<unsigned char, kChunkSize> buffer;
  uint64_t total_read = 0;
  uint64_t written = 0;
  while (written < size) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<uint64_t>(size - written, kChunkSize));
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), chunk, &read, nullptr)) {
      callback(absl::StrCat("ExtractFileFromPE: Read failed: ", GetLastError()));
      break;
    }
    total_read += read;
    if (read < chunk) {
      callback(absl::StrCat("ExtractFileFromPE: Read IO error: Requested ",
                            chunk, " bytes, but only ", read, " bytes read"));
      callback(absl::StrCat("ExtractFileFromPE: Read ", total_read,
                            " bytes from file of size ", size));
      break;
    }
    DWORD wrote = 0;
    if (!WriteFile(output, buffer.data(), chunk, &wrote, nullptr)) {
      callback(absl::StrCat("ExtractFileFromPE: Write failed: ", GetLastError()));
      break;
    }
    written += wrote;
    if (wrote < chunk) {
      callback(absl::StrCat("ExtractFileFromPE: Write IO error: Requested ",
                            chunk, " bytes, but only ", wrote,
                            " bytes written"));
      break;
    }
  }
  return written;
}

void PEExtractor::ExtractAppendedArchive(std::string_view output_directory) {
  // An empty folder would put every file at the root of the volume.
  if (output_directory.empty()) {
    Send("ExtractAppendedArchive: Output directory is empty");
    return;
  }
  absl::StatusOr<uint64_t> first_entry = FindAppendedArchive();
  if (!first_entry.ok()) {
    Send("ExtractAppendedArchive: Malformed executable targeted");
    return;
  }
  const AppendedFiles files = GetAppendedFiles(file_, *first_entry, callback_);
  for (const auto& [name, entry] : files) {
    // An empty name with a non-zero size is not the marker and goes on to the name check, which
    // refuses it.
    if (name.empty() && entry.size == 0) continue;  // the end marker
    if (!IsContainedEntryName(name)) {
      Send(absl::StrCat(
          "ExtractAppendedArchive: Refusing file name outside the output "
          "directory: ", name));
      continue;
    }
    const std::string target = absl::StrCat(std::string(output_directory), "\\", name);
    Send(absl::StrCat("ExtractAppendedArchive: Creating file: ", target));
    Send(absl::StrCat("ExtractAppendedArchive: File dimensions: (", entry.size,
                      ", ", entry.offset, ")"));
    // An existing symbolic link is refused rather than followed (its open
    // fails, which shows as the failed write of the first chunk).
    const HANDLE output = CreateFileA(
        target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The map runs in name order, not archive order, so the file pointer must be set anew for each
    // entry.
    if (!Seek(file_, entry.offset, FILE_BEGIN)) {
      Send(absl::StrCat(
          "ExtractAppendedArchive: Failed to seek to file start for ", name,
          ": ", GetLastError()));
    } else if (ExtractFileFromPE(file_, output, entry.size, callback_) !=
               entry.size) {
      Send(absl::StrCat("ExtractAppendedArchive: File copy failed for ", name));
    }
    // A failed seek or copy ends this entry alone: its file is closed with whatever was written,
    // and the loop goes on.
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  }
}

}  // namespace vostra::desktop::win32
