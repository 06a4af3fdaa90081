// HashingOutputStream: a protobuf output stream that feeds the bytes written
// into it to an abseil hash state, in fixed blocks, without keeping them.
#ifndef KEST_METRICS_HASHING_HASHING_OUTPUT_STREAM_H_
#define KEST_METRICS_HASHING_HASHING_OUTPUT_STREAM_H_

#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kest::games::metricsrecorder {

inline constexpr int kHashBlockSize = 1024;

// The state sees the bytes in blocks of exactly kHashBlockSize, cut at fixed
// offsets of the stream, then the remainder at Finish: so the result depends
// only on the bytes, never on how the writer split them between buffers and
// aliased writes.
template <typename H>
class HashingOutputStream final
    : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  // `state` must outlive the stream.
  explicit HashingOutputStream(H* state) : state_(state) {}

  bool Next(void** data, int* size) override {
    if (used_ == kHashBlockSize) CombineBlock();
    *data = block_ + used_;
    *size = kHashBlockSize - used_;
    used_ = kHashBlockSize;
    return true;
  }

  void BackUp(int count) override { used_ -= count; }

  int64_t ByteCount() const override { return hashed_ + used_; }

  bool WriteAliasedRaw(const void* data, int size) override {
    const char* in = static_cast<const char*>(data);
    while (size > 0) {
      if (used_ == kHashBlockSize) CombineBlock();
      const int n = std::min(size, kHashBlockSize - used_);
      std::memcpy(block_ + used_, in, n);
      used_ += n;
      in += n;
      size -= n;
    }
    return true;
  }

  bool AllowsAliasing() const override { return true; }

  // Combines the bytes of the last, partial block. Call once, after the
  // writer is done (its coded stream destroyed or trimmed).
  void Finish() {
    *state_ = H::combine_contiguous(std::move(*state_),
                                    reinterpret_cast<unsigned char*>(block_),
                                    static_cast<size_t>(used_));
    hashed_ += used_;
    used_ = 0;
  }

 private:
  void CombineBlock() {
    *state_ = H::combine_contiguous(std::move(*state_),
                                    reinterpret_cast<unsigned char*>(block_),
                                    static_cast<size_t>(kHashBlockSize));
    hashed_ += kHashBlockSize;
    used_ = 0;
  }

  char block_[kHashBlockSize];
  // Bytes of block_ written and not yet combined.
  int used_ = 0;
  int64_t hashed_ = 0;
  H* const state_;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_HASHING_HASHING_OUTPUT_STREAM_H_
