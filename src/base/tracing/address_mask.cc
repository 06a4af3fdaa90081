// The per-process address mask, derived at start-up from addresses that
// differ between runs (a static and a heap block under address-space
// layout randomisation).
#include "base/tracing/address_mask.h"

#include <cstdint>
#include <memory>

namespace murvo {
namespace {

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9u;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebu;
  x ^= x >> 31;
  return x;
}

uintptr_t AddressMask() {
  static const uintptr_t mask = [] {
    static const char anchor = 0;
    const auto block = std::make_unique<char>();
    return static_cast<uintptr_t>(
        Mix(reinterpret_cast<uintptr_t>(&anchor) ^
            Mix(reinterpret_cast<uintptr_t>(block.get()))));
  }();
  return mask;
}

[[maybe_unused]] const uintptr_t start_up_mask = AddressMask();

}  // namespace

uintptr_t MaskAddress(const void* address) {
  return reinterpret_cast<uintptr_t>(address) ^ AddressMask();
}

}  // namespace murvo
