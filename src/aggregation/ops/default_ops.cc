// The int64 encoding and hash behind DefaultOps.
#include "aggregation/ops/default_ops.h"

#include "aggregation/ops/hash64.h"
#include "base/coding/encoder.h"
#include "base/coding/varint.h"

namespace dist_proc {
namespace aggregation {
namespace internal {
namespace {

// Calls `use` with the encoding of `value`, written through an Encoder into a
// buffer that holds the longest varint.
template <typename Use>
void WithEncoding(int64_t value, Use use) {
  char buf[kMaxVarint64Bytes];
  Encoder encoder(buf, sizeof(buf));
  encoder.put_varint64(static_cast<uint64_t>(value));
  use(absl::string_view(encoder.base(), encoder.length()));
}

}  // namespace

void EncodeInt64(int64_t value, std::string* out) {
  WithEncoding(value, [out](absl::string_view bytes) {
    out->assign(bytes.data(), bytes.size());
  });
}

void AppendEncodedInt64(int64_t value, strings::ByteSink* out) {
  WithEncoding(value, [out](absl::string_view bytes) { out->Append(bytes); });
}

int DecodeInt64(absl::string_view encoded, int64_t* out) {
  uint64_t pattern;
  const char* end = ParseVarint64WithLimit(
      encoded.data(), encoded.data() + encoded.size(), &pattern);
  if (end == nullptr) return -1;
  *out = static_cast<int64_t>(pattern);
  return static_cast<int>(end - encoded.data());
}

uint64_t HashInt64(int64_t value) {
  const uint64_t pattern = static_cast<uint64_t>(value);
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(pattern >> (8 * i));
  return Hash64(absl::string_view(bytes, sizeof(bytes)));
}

}  // namespace internal
}  // namespace aggregation
}  // namespace dist_proc
