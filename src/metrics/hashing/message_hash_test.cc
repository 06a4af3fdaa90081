// MessageHash and MessageEquals over the record schema's messages, on both
// sides of the stack-buffer sizes, and the two output streams behind them.
#include "metrics/hashing/message_hash.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "gtest/gtest.h"
#include "metrics/hashing/comparing_output_stream.h"
#include "metrics/hashing/hashing_output_stream.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"

namespace kest::games::metricsrecorder {
namespace {

using ::logs_proto_kest_desktop_services::DesktopServicesRecordBatch;
using ::logs_proto_kest_desktop_services::RecordDetails;

// Details whose serialization is about `size` bytes long.
RecordDetails DetailsOfSize(size_t size, char fill = 'p') {
  // The fill goes into a string inside a sub-message, so tags and length prefixes come on top and
  // the serialization is a few bytes longer than `size`.
  RecordDetails details;
  details.mutable_package_details()->set_package_name(std::string(size, fill));
  return details;
}

TEST(MessageEqualsTest, ComparesBySerializedBytes) {
  RecordDetails empty;
  RecordDetails default_present;
  default_present.set_event_descriptor(0);
  RecordDetails empty_sub;
  empty_sub.mutable_health_check_details();

  RecordDetails one_order;
  one_order.set_metric_value(5);
  one_order.mutable_accounts_details()->set_accounts_fingerprint("f");
  RecordDetails other_order;
  other_order.mutable_accounts_details()->set_accounts_fingerprint("f");
  other_order.set_metric_value(5);

  DesktopServicesRecordBatch ab;
  ab.add_records()->set_event_code(1);
  ab.add_records()->set_event_code(2);
  DesktopServicesRecordBatch ba;
  ba.add_records()->set_event_code(2);
  ba.add_records()->set_event_code(1);

  RecordDetails with_unknown;
  // The parser keeps a field that the schema does not know and writes it out again, so this
  // message differs from an empty one.
  ASSERT_TRUE(with_unknown.ParseFromString(std::string("\xf8\x07\x01", 3)));

  struct Case {
    const char* name;
    const google::protobuf::MessageLite& a;
    const google::protobuf::MessageLite& b;
    bool equal;
  };
  // In MessageEquals, 700 bytes plus 512 of scratch exceed the 1024-byte stack buffer and move to
  // the heap, while MessageHash still fits them into its own stack buffer.
  const RecordDetails medium = DetailsOfSize(700);
  const RecordDetails medium_copy = medium;
  // Above 1024 bytes MessageHash streams: one full block, then the remainder at Finish.
  const RecordDetails long_details = DetailsOfSize(2000);
  const RecordDetails long_copy = long_details;
  // Changes one character and keeps the length, so the size check in MessageEquals passes and the
  // bytes decide. The change lies beyond the first 1024-byte block.
  RecordDetails long_last_differs = long_details;
  (*long_last_differs.mutable_package_details()->mutable_package_name())[1999] =
      'q';
  const Case cases[] = {
      {"two empty", empty, empty, true},
      {"empty and default present", empty, default_present, false},
      {"empty and empty sub-message", empty, empty_sub, false},
      {"same fields set in another order", one_order, other_order, true},
      {"repeated elements reordered", ab, ba, false},
      {"unknown field", empty, with_unknown, false},
      {"heap buffer, equal", medium, medium_copy, true},
      {"streamed, equal", long_details, long_copy, true},
      {"streamed, last byte differs", long_details, long_last_differs, false},
  };
  for (const Case& c : cases) {
    // Both orders are tried because the arguments take different paths: the first is serialized
    // into an array, the second is streamed against it.
    EXPECT_EQ(MessageEquals(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(MessageEquals(c.b, c.a), c.equal) << c.name;
    // Only equal pairs have a guaranteed relation between their hashes; unequal messages may
    // collide in principle.
    if (c.equal) {
      EXPECT_EQ(MessageHash(c.a), MessageHash(c.b)) << c.name;
    }
  }
  EXPECT_NE(MessageHash(empty), MessageHash(default_present));
  EXPECT_NE(MessageHash(long_details), MessageHash(long_last_differs));
}

// Records the blocks that a hashing stream combines.
struct RecordingState {
  std::vector<std::string> blocks;
  // Matches the call that HashingOutputStream makes on its H, so this type can stand where an
  // abseil state would. The state goes in and out by value, which carries the list of blocks from
  // call to call.
  static RecordingState combine_contiguous(RecordingState state,
                                           const unsigned char* data,
                                           size_t size) {
    state.blocks.emplace_back(reinterpret_cast<const char*>(data), size);
    return state;
  }
};

TEST(HashingOutputStreamTest, BlocksDependOnlyOnTheBytes) {
  const std::string bytes(2500, 'h');
  // Through buffers with some bytes given back each time.
  RecordingState buffered;
  {
    HashingOutputStream<RecordingState> stream(&buffered);
    size_t written = 0;
    while (written < bytes.size()) {
      void* data;
      int size;
      ASSERT_TRUE(stream.Next(&data, &size));
      // At most 300 bytes per turn, so writes do not line up with blocks: 300, 300, 300, then the
      // 124 left in the first block, and the next call to Next combines it.
      const size_t n = std::min<size_t>({static_cast<size_t>(size), 300,
                                         bytes.size() - written});
      std::memcpy(data, bytes.data() + written, n);
      stream.BackUp(size - static_cast<int>(n));
      written += n;
    }
    // Two combined blocks and the open one add up: 2048 + 452. The space given back is not
    // counted.
    EXPECT_EQ(stream.ByteCount(), 2500);
    stream.Finish();
  }
  // Through one aliased write after a short buffered one.
  RecordingState aliased;
  {
    HashingOutputStream<RecordingState> stream(&aliased);
    void* data;
    int size;
    ASSERT_TRUE(stream.Next(&data, &size));
    std::memcpy(data, bytes.data(), 10);
    stream.BackUp(size - 10);
    // Split inside the stream into 1014 bytes that fill the block begun with 10, then 1024, then
    // 452.
    ASSERT_TRUE(stream.WriteAliasedRaw(bytes.data() + 10, 2490));
    stream.Finish();
  }
  const std::vector<std::string> expected = {
      std::string(1024, 'h'), std::string(1024, 'h'), std::string(452, 'h')};
  EXPECT_EQ(buffered.blocks, expected);
  EXPECT_EQ(aliased.blocks, expected);
}

TEST(ComparingOutputStreamTest, RefusesMismatchesAndLengthDifferences) {
  // Smaller than the 12 expected bytes, so they need a second pass through the scratch area.
  char scratch[8];
  struct Case {
    const char* name;
    std::string written;
    bool matches;
  };
  // The short case matches byte for byte and fails only on the final length, 11 against 12. The
  // long one has 5 bytes left after the first 8 where 4 are expected.
  const Case cases[] = {
      {"same bytes", "abcdefghijkl", true},
      {"differs in the second buffer", "abcdefghijkX", false},
      {"too short", "abcdefghijk", false},
      {"too long", "abcdefghijklm", false},
  };
  for (const Case& c : cases) {
    ComparingOutputStream stream("abcdefghijkl", absl::MakeSpan(scratch));
    bool accepted = true;
    {
      // Trim must come before Finish, as it flushes the coded stream and gives unused scratch
      // space back.
      google::protobuf::io::CodedOutputStream coded(&stream);
      coded.WriteRaw(c.written.data(), static_cast<int>(c.written.size()));
      coded.Trim();
      accepted = !coded.HadError();
    }
    // A mismatch may show up as a write error or only at Finish, so both results count.
    EXPECT_EQ(accepted && stream.Finish(), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace kest::games::metricsrecorder
