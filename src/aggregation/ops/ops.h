// Ops: the value operations through which an aggregator copies, encodes,
// orders, adds up and hashes the values of type T that it holds.
#ifndef KEST_AGGREGATION_OPS_OPS_H_
#define KEST_AGGREGATION_OPS_OPS_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "aggregation/proto/aggregator.pb.h"
#include "base/coding/byte_sink.h"

namespace dist_proc {
namespace aggregation {

// A `Supports...` operation says whether the operations after it, up to the
// next `Supports...`, may be called.
template <typename T>
class Ops {
 public:
  virtual ~Ops() = default;

  virtual bool SupportsCopy() const = 0;
  // *to = from.
  virtual void Copy(const T& from, T* to) const = 0;
  // *to takes over *from's value; *from is left valid.
  virtual void Move(T* from, T* to) const = 0;
  // Releases what *value holds.
  virtual void Destroy(T* value) const = 0;

  virtual bool SupportsSerialization() const = 0;
  // Replaces *out with the value's encoding.
  virtual void SerializeToString(const T& value, std::string* out) const = 0;

  virtual bool SupportsEncoding() const = 0;
  // Appends the value's encoding to `out`.
  virtual void AppendEncoded(const T& value, strings::ByteSink* out) const = 0;
  // Decodes one value from the start of `encoded` into *out and returns the
  // bytes used, or -1 (leaving *out untouched) when no whole encoding is
  // there.
  virtual int Decode(absl::string_view encoded, T* out) const = 0;

  virtual bool IsNumeric() const = 0;

  virtual bool SupportsDifference() const = 0;
  // *out = b - a.
  virtual void Difference(const T& a, const T& b, T* out) const = 0;
  // *out = a + b.
  virtual void Sum(const T& a, const T& b, T* out) const = 0;

  virtual bool SupportsComparison() const = 0;
  virtual bool LessThan(const T& a, const T& b) const = 0;
  virtual bool Equals(const T& a, const T& b) const = 0;

  virtual bool SupportsAccumulation() const = 0;
  virtual void SetZero(T* out) const = 0;
  // *acc += value.
  virtual void AddTo(const T& value, T* acc) const = 0;
  // *acc -= value.
  virtual void SubtractFrom(const T& value, T* acc) const = 0;

  virtual bool SupportsScaling() const = 0;
  // *value = factor * *value.
  virtual void Scale(int factor, T* value) const = 0;
  // *acc += factor * value.
  virtual void AddScaled(const T& value, int factor, T* acc) const = 0;

  virtual bool SupportsHashing() const = 0;
  // A 64-bit hash of the value, never 0 or 1.
  virtual uint64_t Hash(const T& value) const = 0;

  // Bytes one value takes.
  virtual int64_t ValueMemoryUsage() const = 0;
  // The type identifier written into aggregator states.
  virtual DefaultOpsType::Id GetValueType() const = 0;
  virtual bool IsCustomValueType() const = 0;
};

}  // namespace aggregation
}  // namespace dist_proc

#endif  // KEST_AGGREGATION_OPS_OPS_H_
