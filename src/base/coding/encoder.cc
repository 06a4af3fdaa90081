// Encoder: byte writer with a checked clean-up.
#include "base/coding/encoder.h"

#include "base/coding/varint.h"
#include "base/log/check.h"

namespace {

// Writes bytes at a moving position and checks for room before each put in builds where DCHECK is
// active. This helper counts seven-bit groups, so 300 needs two bytes and zero still needs one.
int Varint64Length(uint64_t v) {
  int n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

Encoder::Encoder(void* buf, size_t capacity)
    : buf_(static_cast<char*>(buf)),
      limit_(static_cast<char*>(buf) + capacity),
      underlying_buffer_(nullptr),
      orig_(static_cast<char*>(buf)) {}

// The members are initialised in the order of their declaration, buf_ first, which lets the others
// be derived from it.
Encoder::Encoder(size_t capacity)
    : buf_(new char[capacity]),
      limit_(buf_ + capacity),
      underlying_buffer_(buf_),
      orig_(buf_) {}

Encoder::~Encoder() {
  // This runs in every build and allows equality, since a full buffer is valid.
  CHECK(buf_ <= limit_);
  // An own buffer is always the current buffer.
  delete[] underlying_buffer_;
}

void Encoder::put8(uint8_t v) {
  DCHECK_GE(avail(), 1u);
  *buf_++ = static_cast<char>(v);
}

void Encoder::put_varint64(uint64_t v) {
  DCHECK_GE(avail(), static_cast<size_t>(Varint64Length(v)));
  buf_ = EncodeVarint64(buf_, v);
}
