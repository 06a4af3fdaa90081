// ByteBuffer: allocation that reports failure as a status, and wiping.
#include "platform/aead/byte_buffer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace kest::aead {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { Reset(); }

absl::StatusOr<ByteBuffer> ByteBuffer::Allocate(size_t size) {
  ByteBuffer buffer;
  buffer.data_ = new (std::nothrow) unsigned char[size];
  if (buffer.data_ == nullptr) {
    return absl::ResourceExhaustedError(
        absl::StrCat("cannot allocate ", size, " bytes"));
  }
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

unsigned char* ByteBuffer::Release() {
  size_ = 0;
  return std::exchange(data_, nullptr);
}

void ByteBuffer::Reset() {
  if (data_ == nullptr) return;
  OPENSSL_cleanse(data_, size_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kest::aead
