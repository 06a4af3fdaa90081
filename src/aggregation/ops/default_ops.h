// DefaultOps: the built-in value operations over int64, encoding a value as
// the base-128 varint of its two's-complement pattern (1 to 10 bytes).
#ifndef KEST_AGGREGATION_OPS_DEFAULT_OPS_H_
#define KEST_AGGREGATION_OPS_DEFAULT_OPS_H_

#include <cstdint>
#include <string>
#include <type_traits>

#include "absl/strings/string_view.h"
#include "aggregation/ops/ops.h"
#include "aggregation/proto/aggregator.pb.h"
#include "base/coding/byte_sink.h"

namespace dist_proc {
namespace aggregation {
namespace internal {

// Writes the varint of `value`'s 64-bit pattern into `out`.
void EncodeInt64(int64_t value, std::string* out);
void AppendEncodedInt64(int64_t value, strings::ByteSink* out);
// The bytes used at the start of `encoded`, or -1 when no whole varint of at
// most 10 bytes (a tenth byte of 0 or 1) is there; *out untouched then.
int DecodeInt64(absl::string_view encoded, int64_t* out);
uint64_t HashInt64(int64_t value);

// Arithmetic on the 64-bit two's-complement patterns: wraps around.
inline int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) +
                              static_cast<uint64_t>(b));
}
inline int64_t WrappingSubtract(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) -
                              static_cast<uint64_t>(b));
}
inline int64_t WrappingMultiply(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) *
                              static_cast<uint64_t>(b));
}

// Copying, ordering, arithmetic and size of a built-in number.
template <typename T>
class BuiltInNumericOpsBase : public Ops<T> {
  static_assert(std::is_same_v<T, int64_t>,
                "the built-in value operations cover int64 values");

 public:
  bool SupportsCopy() const override { return true; }
  void Copy(const T& from, T* to) const override { *to = from; }
  void Move(T* from, T* to) const override { *to = *from; }
  void Destroy(T*) const override {}

  bool IsNumeric() const override { return true; }

  bool SupportsDifference() const override { return true; }
  void Difference(const T& a, const T& b, T* out) const override {
    *out = WrappingSubtract(b, a);
  }
  void Sum(const T& a, const T& b, T* out) const override {
    *out = WrappingAdd(a, b);
  }

  bool SupportsComparison() const override { return true; }
  bool LessThan(const T& a, const T& b) const override { return a < b; }
  bool Equals(const T& a, const T& b) const override { return a == b; }

  bool SupportsAccumulation() const override { return true; }
  void SetZero(T* out) const override { *out = 0; }
  void AddTo(const T& value, T* acc) const override {
    *acc = WrappingAdd(*acc, value);
  }
  void SubtractFrom(const T& value, T* acc) const override {
    *acc = WrappingSubtract(*acc, value);
  }

  bool SupportsScaling() const override { return true; }
  void Scale(int factor, T* value) const override {
    *value = WrappingMultiply(factor, *value);
  }
  void AddScaled(const T& value, int factor, T* acc) const override {
    *acc = WrappingAdd(*acc, WrappingMultiply(factor, value));
  }

  int64_t ValueMemoryUsage() const override { return sizeof(T); }
  bool IsCustomValueType() const override { return false; }
};

}  // namespace internal

// Encoding, hashing and the type identifier of a built-in value.
template <typename T>
class BaseDefaultOps : public internal::BuiltInNumericOpsBase<T> {
 public:
  bool SupportsSerialization() const override { return true; }
  void SerializeToString(const T& value, std::string* out) const override {
    internal::EncodeInt64(value, out);
  }

  bool SupportsEncoding() const override { return true; }
  void AppendEncoded(const T& value, strings::ByteSink* out) const override {
    internal::AppendEncodedInt64(value, out);
  }
  int Decode(absl::string_view encoded, T* out) const override {
    return internal::DecodeInt64(encoded, out);
  }

  bool SupportsHashing() const override { return true; }
  uint64_t Hash(const T& value) const override {
    return internal::HashInt64(value);
  }

  DefaultOpsType::Id GetValueType() const override {
    return DefaultOpsType::INT64;
  }
};

// Has no data members: holders keep it by value.
template <typename T>
class DefaultOps final : public BaseDefaultOps<T> {};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_OPS_DEFAULT_OPS_H_
