// strings::ByteSink: where serializers put their output bytes.
#ifndef KEST_BASE_CODING_BYTE_SINK_H_
#define KEST_BASE_CODING_BYTE_SINK_H_

#include <cstddef>
#include <functional>

#include "absl/strings/string_view.h"

namespace strings {

class ByteSink {
 public:
  ByteSink() = default;
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  virtual ~ByteSink() = default;

  // Appends a copy of the `n` bytes at `bytes`.
  virtual void Append(const char* bytes, size_t n) = 0;
  void Append(absl::string_view bytes) { Append(bytes.data(), bytes.size()); }

  // Appends the `n` bytes at `bytes` and takes them over: `deleter` runs
  // exactly once, when the sink no longer needs them.
  virtual void AppendAndTakeOwnership(char* bytes, size_t n,
                                      std::function<void()> deleter) = 0;

  // A buffer of at least `min_capacity` (>= 1) bytes for the caller to fill
  // and then pass to Append; its size goes to `*result_capacity`. `scratch`
  // of `scratch_capacity` (>= min_capacity) bytes may be returned.
  virtual char* GetAppendBuffer(size_t min_capacity,
                                size_t desired_capacity_hint, char* scratch,
                                size_t scratch_capacity,
                                size_t* result_capacity) = 0;
};

}  // namespace strings

#endif  // KEST_BASE_CODING_BYTE_SINK_H_
