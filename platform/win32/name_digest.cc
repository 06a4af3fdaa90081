// FNV-1a over the name's bytes, twice.
#include "platform/win32/name_digest.h"

#include <cstdint>
#include <cstdio>

namespace kest::win32 {
namespace {

// Hashes the name from two starting values and prints both results as hex; the multiplication
// wraps modulo 2^64.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash) {
  constexpr std::uint64_t kPrime = 0x100000001b3;
  for (const char c : bytes) {
    // The cast keeps a byte such as 0xE9 from being sign-extended over the upper bits of hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= kPrime;
  }
  return hash;
}

}  // namespace

std::string NameDigest(std::string_view name) {
  const std::uint64_t first = Fnv1a(name, 0xcbf29ce484222325);
  const std::uint64_t second = Fnv1a(name, 0x84222325cbf29ce4);
  // Twice 16 digits and the terminator.
  char text[33];
  std::snprintf(text, sizeof(text), "%016llx%016llx",
                static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second));
  return text;
}

}  // namespace kest::win32
