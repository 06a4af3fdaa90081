// ByteBuffer: an owned array of bytes, allocated with new[] and wiped before
// it is freed, for key material, plaintexts and the buffers handed to a host.
#ifndef KEST_PLATFORM_AEAD_BYTE_BUFFER_H_
#define KEST_PLATFORM_AEAD_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace kest::aead {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // A buffer of `size` bytes (non-null even when `size` is 0), or
  // RESOURCE_EXHAUSTED when the allocation fails.
  static absl::StatusOr<ByteBuffer> Allocate(size_t size);
  // A copy of `bytes`.
  static absl::StatusOr<ByteBuffer> CopyOf(absl::string_view bytes);

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  absl::string_view view() const {
    return absl::string_view(reinterpret_cast<const char*>(data_), size_);
  }

  // Hands the array to the caller, who frees it with delete[]; the buffer is
  // left empty.
  unsigned char* Release();

 private:
  void Reset();

  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_BYTE_BUFFER_H_
