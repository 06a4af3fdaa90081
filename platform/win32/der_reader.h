// A bounds-checked reader of definite-length DER elements, for the few
// structures OpenSSL has no decoder for.
#ifndef KEST_PLATFORM_WIN32_DER_READER_H_
#define KEST_PLATFORM_WIN32_DER_READER_H_

#include <cstddef>
#include <cstdint>

namespace kest::win32 {

// One element: its tag byte, the whole encoding and the contents.
struct DerElement {
  uint8_t tag = 0;
  const uint8_t* encoding = nullptr;
  size_t encoding_size = 0;
  const uint8_t* contents = nullptr;
  size_t contents_size = 0;
};

// Reads elements one after another from a byte range.
class DerReader {
 public:
  DerReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next element if it has tag `tag` and fits the range (moving past
  // it); false otherwise, leaving the reader where it was.
  bool Read(uint8_t tag, DerElement* element);
  // Moves past the next element whatever its tag.
  bool Skip();
  bool empty() const { return size_ == 0; }

 private:
  bool Peek(DerElement* element) const;

  const uint8_t* data_;
  size_t size_;
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_DER_READER_H_
