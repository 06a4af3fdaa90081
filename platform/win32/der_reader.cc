// Definite-length DER elements with lengths of up to four bytes.
#include "platform/win32/der_reader.h"

namespace kest::win32 {

// Parses one DER header and checks that the element fits; Read and Skip build on it and advance
// only when it succeeds. The element's pointers refer to the caller's buffer.
bool DerReader::Peek(DerElement* element) const {
  if (size_ < 2) return false;
  const uint8_t tag = data_[0];
  if ((tag & 0x1f) == 0x1f) return false;  // multi-byte tags are not used
  size_t header = 2;
  size_t length = data_[1];
  if (length & 0x80) {
    const size_t count = length & 0x7f;
    // A count of 0 is the indefinite form, which DER forbids.
    if (count == 0 || count > 4 || size_ < 2 + count) return false;
    length = 0;
    // The bytes 82 01 00 give count 2, length 256 and, with the tag, a header of 4.
    for (size_t i = 0; i < count; ++i) length = (length << 8) | data_[2 + i];
    header += count;
  }
  // Subtracting cannot wrap, as the header is known to fit, whereas header + length could overflow
  // a 32-bit size_t.
  if (length > size_ - header) return false;
  element->tag = tag;
  element->encoding = data_;
  element->encoding_size = header + length;
  element->contents = data_ + header;
  element->contents_size = length;
  return true;
}

bool DerReader::Read(uint8_t tag, DerElement* element) {
  DerElement next;
  if (!Peek(&next) || next.tag != tag) return false;
  *element = next;
  data_ += next.encoding_size;
  size_ -= next.encoding_size;
  return true;
}

bool DerReader::Skip() {
  DerElement next;
  if (!Peek(&next)) return false;
  data_ += next.encoding_size;
  size_ -= next.encoding_size;
  return true;
}

}  // namespace kest::win32
