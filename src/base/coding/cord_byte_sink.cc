// strings::CordByteSink: copies, external pieces and the scratch buffer.
#include "base/coding/cord_byte_sink.h"

#include <utility>

#include "absl/strings/string_view.h"
#include "base/log/check.h"

namespace strings {

// Appends output to a cord in two ways: bytes that stay the caller's are copied, and handed-over
// bytes are attached without a copy. Bytes written into the scratch buffer reach the cord only
// through a later Append.
void CordByteSink::Append(const char* bytes, size_t n) {
  cord_->Append(absl::string_view(bytes, n));
}

void CordByteSink::AppendAndTakeOwnership(char* bytes, size_t n,
                                          std::function<void()> deleter) {
  if (n == 0) {
    deleter();
    return;
  }
  // Copies of the cord can share this piece, so the deleter waits until the last of them lets go.
  cord_->Append(absl::MakeCordFromExternal(
      absl::string_view(bytes, n),
      [deleter = std::move(deleter)]() { deleter(); }));
}

char* CordByteSink::GetAppendBuffer(size_t min_capacity,
                                    size_t /*desired_capacity_hint*/,
                                    char* scratch, size_t scratch_capacity,
                                    size_t* result_capacity) {
  CHECK(min_capacity >= 1);
  CHECK(scratch_capacity >= min_capacity);
  *result_capacity = scratch_capacity;
  return scratch;
}

}  // namespace strings
