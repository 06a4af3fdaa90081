// strings::CordByteSink: a ByteSink that appends to an absl::Cord.
#ifndef KEST_BASE_CODING_CORD_BYTE_SINK_H_
#define KEST_BASE_CODING_CORD_BYTE_SINK_H_

#include <cstddef>
#include <functional>

#include "absl/strings/cord.h"
#include "base/coding/byte_sink.h"

namespace strings {

class CordByteSink : public ByteSink {
 public:
  // Appends to `*cord`, which must outlive the sink.
  explicit CordByteSink(absl::Cord* cord) : cord_(cord) {}

  using ByteSink::Append;
  void Append(const char* bytes, size_t n) override;
  // Adds the bytes as an external piece of the cord; `deleter` runs when the
  // cord releases that piece, or at once when `n` is 0.
  void AppendAndTakeOwnership(char* bytes, size_t n,
                              std::function<void()> deleter) override;
  // Always the caller's scratch buffer.
  char* GetAppendBuffer(size_t min_capacity, size_t desired_capacity_hint,
                        char* scratch, size_t scratch_capacity,
                        size_t* result_capacity) override;

 private:
  absl::Cord* const cord_;
};

}  // namespace strings

#endif  // KEST_BASE_CODING_CORD_BYTE_SINK_H_
