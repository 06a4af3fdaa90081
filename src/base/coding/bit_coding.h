// Elias-gamma codes of the values 1 to 255 over a little bit stream, whose
// bits are stored lowest first in each byte. The code table is built and
// checked by a round trip at start-up.
#ifndef KEST_BASE_CODING_BIT_CODING_H_
#define KEST_BASE_CODING_BIT_CODING_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The table entry of `value` (1 to 255): the code bits, first bit lowest, in
// the low 24 bits and the code length in the top byte. For n = floor(log2 v)
// the code is n one-bits, a zero, then the n low bits of v, lowest first.
uint32_t GammaCode(uint32_t value);

// Appends bits to a byte string.
class BitEncoder {
 public:
  // Appends the `count` (at most 24) low bits of `bits`, lowest first.
  void PutBits(uint32_t bits, int count);
  // Appends the gamma code of `value` (1 to 255).
  void PutGamma(uint32_t value);

  // The bytes so far; a last partial byte is padded with zero bits.
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int bits_in_last_byte_ = 0;  // 0 means the last byte is full (or none)
};

// Reads bits from a byte buffer that must outlive the decoder.
class BitDecoder {
 public:
  BitDecoder(const char* data, size_t size) : data_(data), size_(size) {}

  // Reads one gamma-coded value; false when the bits run out or the code
  // would exceed 32 bits.
  bool GetGamma(uint32_t* value);

 private:
  bool GetBit(uint32_t* bit);

  const char* data_;
  size_t size_;
  size_t bit_pos_ = 0;
};

// Encodes every code of the table and decodes it back; fatal on a mismatch.
// Runs at start-up.
void CheckGammaRoundTrip();

#endif  // KEST_BASE_CODING_BIT_CODING_H_
