// ComparingOutputStream: comparison of written bytes against expected ones.
#include "metrics/hashing/comparing_output_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kest::games::metricsrecorder {

// Checks bytes against an expected string while a writer produces them. Next lends out the scratch
// area, and its contents are compared at the following Next, aliased write or Finish, so a
// difference surfaces one call late. The writer must return unused space through BackUp before
// then, or leftover scratch bytes are compared too.
ComparingOutputStream::ComparingOutputStream(absl::string_view expected,
                                             absl::Span<char> scratch)
    : expected_(expected), scratch_(scratch) {}

bool ComparingOutputStream::Next(void** data, int* size) {
  if (!ComparePending()) return false;
  *data = scratch_.data();
  *size = static_cast<int>(std::min<size_t>(scratch_.size(), INT_MAX));
  pending_ = *size;
  return true;
}

void ComparingOutputStream::BackUp(int count) { pending_ -= count; }

int64_t ComparingOutputStream::ByteCount() const {
  return static_cast<int64_t>(position_) + pending_;
}

bool ComparingOutputStream::WriteAliasedRaw(const void* data, int size) {
  return ComparePending() &&
         Compare(static_cast<const char*>(data), static_cast<size_t>(size));
}

bool ComparingOutputStream::Finish() {
  return ComparePending() && position_ == expected_.size();
}

bool ComparingOutputStream::ComparePending() {
  const size_t pending = static_cast<size_t>(pending_);
  pending_ = 0;
  return Compare(scratch_.data(), pending);
}

bool ComparingOutputStream::Compare(const char* data, size_t size) {
  if (mismatch_) return false;
  if (size == 0) return true;
  // Subtracting cannot wrap, since position_ never passes the expected size. With 12 bytes
  // expected and 8 matched, 5 more exceed the remaining 4 and fail before memcmp runs.
  if (size > expected_.size() - position_ ||
      std::memcmp(expected_.data() + position_, data, size) != 0) {
    mismatch_ = true;
    return false;
  }
  position_ += size;
  return true;
}

}  // namespace kest::games::metricsrecorder
