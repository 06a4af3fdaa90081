// Encoder: a byte writer over a buffer of the caller's or one of its own.
// Writers that encode in place through ptr() advance with skip(); the
// destructor catches any that ran past the limit.
#ifndef KEST_BASE_CODING_ENCODER_H_
#define KEST_BASE_CODING_ENCODER_H_

#include <cstddef>
#include <cstdint>

class Encoder {
 public:
  // Writes into the caller's `buf` of `capacity` bytes, which must outlive
  // the encoder.
  Encoder(void* buf, size_t capacity);
  // Writes into a buffer of `capacity` bytes that the encoder owns.
  explicit Encoder(size_t capacity);

  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Fatal when the write position has passed the limit; frees an own buffer.
  ~Encoder();

  // Appends one byte; needs avail() >= 1.
  void put8(uint8_t v);
  // Appends `v` as a base-128 varint; needs room for its encoding.
  void put_varint64(uint64_t v);

  // The write position, for encoding in place, and advancing past such bytes.
  char* ptr() const { return buf_; }
  void skip(ptrdiff_t n) { buf_ += n; }

  // The start of the current buffer, the bytes written and the room left.
  const char* base() const { return orig_; }
  size_t length() const { return static_cast<size_t>(buf_ - orig_); }
  size_t avail() const { return static_cast<size_t>(limit_ - buf_); }

 private:
  char* buf_;                 // write position
  char* limit_;               // end of the current buffer
  char* underlying_buffer_;   // the buffer this encoder allocated, or null
  char* orig_;                // start of the current buffer
};

#endif  // KEST_BASE_CODING_ENCODER_H_
