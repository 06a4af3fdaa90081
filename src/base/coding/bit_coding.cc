// The gamma-code table, its start-up self-check and the bit stream.
#include "base/coding/bit_coding.h"

#include <cstdint>

#include "base/log/check.h"

namespace {

// Fills a table with one ready-made code per value at start-up, so that encoding a value is a
// table read followed by a bit-by-bit append. The encoder and the decoder share one bit order,
// each byte being filled and read from its lowest bit. The start-up step builds the table first
// and then sends every entry through both classes, so a broken table stops the program early.
constexpr uint32_t kMaxGammaValue = 255;
constexpr int kLengthShift = 24;

uint32_t gamma_table[kMaxGammaValue + 1];

// One table entry: the code bits with the length in the top byte.
uint32_t MakeEntry(uint32_t value, int length) {
  CHECK((value & 0xffffff) == value);
  return value | (static_cast<uint32_t>(length) << kLengthShift);
}

void BuildGammaTable() {
  for (uint32_t v = 1; v <= kMaxGammaValue; ++v) {
    int n = 0;
    while ((v >> (n + 1)) != 0) ++n;
    const uint32_t low_bits = v & ((1u << n) - 1);
    const uint32_t ones = (1u << n) - 1;
    // For v = 5, n is 2, ones is 0b11 and low_bits is 0b01, so the entry holds 0b01011 with length
    // 5. Bit n stays clear and ends the run of ones.
    gamma_table[v] = MakeEntry(ones | (low_bits << (n + 1)), 2 * n + 1);
  }
}

[[maybe_unused]] const bool gamma_table_checked = [] {
  BuildGammaTable();
  CheckGammaRoundTrip();
  return true;
}();

}  // namespace

uint32_t GammaCode(uint32_t value) {
  DCHECK(value >= 1 && value <= kMaxGammaValue);
  return gamma_table[value];
}

void BitEncoder::PutBits(uint32_t bits, int count) {
  for (int i = 0; i < count; ++i) {
    // A new byte starts at zero, so only one-bits need writing and the padding is already in
    // place.
    if (bits_in_last_byte_ == 0) bytes_.push_back('\0');
    if ((bits >> i) & 1) {
      bytes_.back() = static_cast<char>(bytes_.back() | (1 << bits_in_last_byte_));
    }
    bits_in_last_byte_ = (bits_in_last_byte_ + 1) % 8;
  }
}

void BitEncoder::PutGamma(uint32_t value) {
  const uint32_t entry = GammaCode(value);
  PutBits(entry & 0xffffff, static_cast<int>(entry >> kLengthShift));
}

bool BitDecoder::GetBit(uint32_t* bit) {
  if (bit_pos_ >= size_ * 8) return false;
  const uint8_t byte = static_cast<uint8_t>(data_[bit_pos_ / 8]);
  *bit = (byte >> (bit_pos_ % 8)) & 1;
  ++bit_pos_;
  return true;
}

bool BitDecoder::GetGamma(uint32_t* value) {
  int n = 0;
  uint32_t bit;
  for (;;) {
    if (!GetBit(&bit)) return false;
    if (bit == 0) break;
    // Capping n at 31 keeps the shift 1u << n below within the width of the type.
    if (++n > 31) return false;
  }
  uint32_t v = 1u << n;
  for (int i = 0; i < n; ++i) {
    if (!GetBit(&bit)) return false;
    v |= bit << i;
  }
  *value = v;
  return true;
}

void CheckGammaRoundTrip() {
  BitEncoder be;
  for (uint32_t i = 1; i <= kMaxGammaValue; ++i) be.PutGamma(i);
  BitDecoder bd(be.bytes().data(), be.bytes().size());
  for (uint32_t i = 1; i <= kMaxGammaValue; ++i) {
    uint32_t v = 0;
    CHECK(bd.GetGamma(&v));
    CHECK(v == i);
  }
}
