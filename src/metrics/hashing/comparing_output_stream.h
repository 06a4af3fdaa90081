// ComparingOutputStream: a protobuf output stream that checks the bytes
// written into it against bytes given in advance, keeping none of them.
#ifndef KEST_METRICS_HASHING_COMPARING_OUTPUT_STREAM_H_
#define KEST_METRICS_HASHING_COMPARING_OUTPUT_STREAM_H_

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstddef>
#include <cstdint>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"

namespace kest::games::metricsrecorder {

// The first difference (or a write past the expected bytes) makes every
// later Next and aliased write fail, which stops the writer.
class ComparingOutputStream final
    : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  // `expected` and `scratch` must outlive the stream; the writer's bytes
  // pass through `scratch`, which must not be empty.
  ComparingOutputStream(absl::string_view expected, absl::Span<char> scratch);

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  int64_t ByteCount() const override;
  bool WriteAliasedRaw(const void* data, int size) override;
  bool AllowsAliasing() const override { return true; }

  // Compares what is still pending. True when every byte written matched
  // and all of the expected bytes were written.
  bool Finish();

 private:
  // Compares the bytes written into the scratch area since the last Next.
  bool ComparePending();
  bool Compare(const char* data, size_t size);

  const absl::string_view expected_;
  size_t position_ = 0;
  const absl::Span<char> scratch_;
  // Bytes of the scratch area handed out and not given back.
  int pending_ = 0;
  bool mismatch_ = false;
};

}  // namespace kest::games::metricsrecorder

#endif  // KEST_METRICS_HASHING_COMPARING_OUTPUT_STREAM_H_
