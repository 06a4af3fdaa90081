// Tests of the cord byte sink: copies, handed-over bytes and the scratch
// buffer.
#include "base/coding/cord_byte_sink.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/cord.h"
#include "gtest/gtest.h"

namespace {

// Covers who owns the bytes on each route into the cord. Copied bytes must not change with the
// caller's buffer, and handed-over bytes must be released exactly once, which a counter in the
// deleter shows. The last tests pin the scratch-buffer contract and its fatal checks.
TEST(CordByteSinkTest, AppendCopiesTheBytes) {
  absl::Cord cord("head:");
  strings::CordByteSink sink(&cord);
  char buf[] = "abc";
  sink.Append(buf, 3);
  buf[0] = 'X';
  // This goes through the base class's string_view overload, which the override would hide without
  // the using-declaration in CordByteSink.
  sink.Append(absl::string_view("def"));
  EXPECT_EQ(std::string(cord), "head:abcdef");
}

TEST(CordByteSinkTest, HandedOverBytesAreReleasedOnceWithTheLastCord) {
  constexpr absl::string_view kText = "bytes handed over to the cord sink";
  auto* bytes = new char[kText.size()];
  std::memcpy(bytes, kText.data(), kText.size());
  int deleted = 0;

  // The optional lets the test destroy the first cord while a copy lives on; the sink points into
  // it and must not be used after the reset.
  std::optional<absl::Cord> cord(std::in_place);
  strings::CordByteSink sink(&*cord);
  sink.AppendAndTakeOwnership(bytes, kText.size(), [bytes, &deleted] {
    delete[] bytes;
    ++deleted;
  });
  EXPECT_EQ(std::string(*cord), kText);
  EXPECT_EQ(deleted, 0);

  absl::Cord copy = *cord;  // shares the external piece
  cord.reset();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(std::string(copy), kText);
  copy.Clear();
  EXPECT_EQ(deleted, 1);
}

TEST(CordByteSinkTest, ZeroBytesRunTheDeleterAtOnce) {
  absl::Cord cord("x");
  strings::CordByteSink sink(&cord);
  int deleted = 0;
  char byte = 'y';
  // The byte lives on the stack, so this deleter only counts and frees nothing.
  sink.AppendAndTakeOwnership(&byte, 0, [&deleted] { ++deleted; });
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(std::string(cord), "x");
}

TEST(CordByteSinkTest, AppendBufferIsTheScratchBuffer) {
  absl::Cord cord;
  strings::CordByteSink sink(&cord);
  char scratch[8];
  size_t capacity = 0;
  EXPECT_EQ(sink.GetAppendBuffer(3, 100, scratch, sizeof(scratch), &capacity),
            scratch);
  EXPECT_EQ(capacity, sizeof(scratch));
}

TEST(CordByteSinkDeathTest, AppendBufferChecksItsCapacities) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  absl::Cord cord;
  strings::CordByteSink sink(&cord);
  char scratch[8];
  size_t capacity = 0;
  // Zero fails the first check although the scratch buffer is large enough; below, 9 passes it but
  // exceeds the 8 bytes of scratch.
  EXPECT_DEATH(sink.GetAppendBuffer(0, 0, scratch, sizeof(scratch), &capacity),
               "Check failed: min_capacity >= 1");
  EXPECT_DEATH(sink.GetAppendBuffer(9, 9, scratch, sizeof(scratch), &capacity),
               "Check failed: scratch_capacity >= min_capacity");
}

}  // namespace
