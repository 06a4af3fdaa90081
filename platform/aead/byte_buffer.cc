// ByteBuffer: allocation that reports failure as a status, and wiping.
#include "platform/aead/byte_buffer.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace kest::aead {

// Emptying the source leaves one owner, so the block is freed once.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // On self-assignment, Reset would free the very bytes that are to be kept.
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { Reset(); }

absl::StatusOr<ByteBuffer> ByteBuffer::Allocate(size_t size,
                                                Contents contents) {
  // A size within 16 bytes of SIZE_MAX would wrap when the header is added, so it is reported like
  // a failed allocation.
  unsigned char* block = size <= SIZE_MAX - kHeaderSize
                             ? new (std::nothrow) unsigned char[kHeaderSize + size]
                             : nullptr;
  if (block == nullptr) {
    return absl::ResourceExhaustedError(
        absl::StrCat("cannot allocate ", size, " bytes"));
  }
  // The flag travels with the block, so FreeReleased can decide about wiping without a ByteBuffer.
  block[0] = contents == Contents::kSecret ? 1 : 0;
  ByteBuffer buffer;
  buffer.data_ = block + kHeaderSize;
  buffer.size_ = size;
  return buffer;
}

absl::StatusOr<ByteBuffer> ByteBuffer::CopyOf(absl::string_view bytes) {
  absl::StatusOr<ByteBuffer> buffer = Allocate(bytes.size());
  if (buffer.ok() && !bytes.empty()) {
    std::memcpy(buffer->data(), bytes.data(), bytes.size());
  }
  return buffer;
}

// The size is cleared too, so the caller must read size() beforehand to pass it to FreeReleased.
unsigned char* ByteBuffer::Release() {
  size_ = 0;
  return std::exchange(data_, nullptr);
}

void ByteBuffer::FreeReleased(unsigned char* data, size_t size) {
  if (data == nullptr) return;
  // Steps back to the start of the allocation, so `data` must be the exact pointer from Release,
  // not one inside the array.
  unsigned char* block = data - kHeaderSize;
  if (block[0] != 0) OPENSSL_cleanse(data, size);
  delete[] block;
}

void ByteBuffer::Reset() {
  FreeReleased(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kest::aead
