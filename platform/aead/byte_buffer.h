// ByteBuffer: an owned array of bytes for key material, plaintexts,
// ciphertexts and the buffers handed to a host; secret contents are wiped
// before the array is freed.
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

  enum class Contents { kSecret, kPublic };

  // A buffer of `size` bytes (non-null even when `size` is 0), or
  // RESOURCE_EXHAUSTED when the allocation fails. Secret contents are wiped
  // when the buffer is freed; public ones (ciphertexts) are not.
  static absl::StatusOr<ByteBuffer> Allocate(
      size_t size, Contents contents = Contents::kSecret);
  // A copy of `bytes`, secret.
  static absl::StatusOr<ByteBuffer> CopyOf(absl::string_view bytes);

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  absl::string_view view() const {
    return absl::string_view(reinterpret_cast<const char*>(data_), size_);
  }

  // Hands the bytes to the caller, who frees them with FreeReleased; the
  // buffer is left empty.
  unsigned char* Release();
  // Frees bytes given out by Release, `size` being the size they had;
  // wipes them first when they are secret. Null does nothing.
  static void FreeReleased(unsigned char* data, size_t size);

 private:
  // The array holds a header of this size before the bytes, which records
  // whether they are secret and keeps the bytes 16-byte aligned.
  static constexpr size_t kHeaderSize = 16;

  void Reset();

  unsigned char* data_ = nullptr;  // after the header
  size_t size_ = 0;
};

}  // namespace kest::aead

#endif  // KEST_PLATFORM_AEAD_BYTE_BUFFER_H_
