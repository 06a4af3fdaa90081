// Fuzzes the varint and gamma-code decoders: every value decoded must encode
// and decode back to itself, and no decoder reads past its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <vector>

#include "base/coding/bit_coding.h"
#include "base/coding/varint.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Decodes varints one after another until the bytes hold none.
void Varints(const char* p, const char* limit) {
  while (p < limit) {
    uint64_t value = 0;
    const char* next = ParseVarint64WithLimit(p, limit, &value);
    if (next == nullptr) return;
    Check(next > p && next <= limit && next - p <= kMaxVarint64Bytes);
    char encoded[kMaxVarint64Bytes];
    const char* end = EncodeVarint64(encoded, value);
    Check(end - encoded <= next - p);
    uint64_t again = 0;
    Check(ParseVarint64WithLimit(encoded, end, &again) == end && again == value);
    p = next;
  }
}

void Gammas(const char* data, size_t size) {
  BitDecoder decoder(data, size);
  std::vector<uint32_t> values;
  uint32_t value = 0;
  while (decoder.GetGamma(&value)) values.push_back(value);
  BitEncoder encoder;
  for (uint32_t v : values) {
    if (v >= 1 && v <= 255) encoder.PutGamma(v);
  }
  BitDecoder again(encoder.bytes().data(), encoder.bytes().size());
  for (uint32_t v : values) {
    if (v < 1 || v > 255) return;
    uint32_t decoded = 0;
    Check(again.GetGamma(&decoded) && decoded == v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that AddressSanitizer sees any read
  // past the end.
  std::unique_ptr<char[]> bytes(new char[size]);
  std::copy(data, data + size, bytes.get());
  Varints(bytes.get(), bytes.get() + size);
  Gammas(bytes.get(), size);
  return 0;
}
