// Parsing host bytes: sizes beyond the parser's range are refused unread.
#include "metrics/parsing/parse_message.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "metrics/proto/desktop_services_record_batch.pb.h"

namespace kest::games::metricsrecorder {
namespace {

using ::logs_proto_kest_desktop_services::RecordDetails;

TEST(ParseMessageFromBytesTest, ParsesWhatFitsAndRefusesSizesOutOfRange) {
  RecordDetails source;
  source.set_metric_value(5);
  const std::string bytes = source.SerializeAsString();

  RecordDetails parsed;
  ASSERT_TRUE(ParseMessageFromBytes(bytes.data(), bytes.size(), &parsed));
  EXPECT_EQ(parsed.metric_value(), 5);

  // Zero bytes, even from no buffer: present, empty details.
  EXPECT_TRUE(ParseMessageFromBytes(nullptr, 0, &parsed));
  EXPECT_EQ(parsed.ByteSizeLong(), 0u);

  // 2^31 and more would wrap to a negative count: refused before reading
  // the (short) buffer, the message left as it was.
  parsed.set_metric_value(6);
  for (uint64_t size : {uint64_t{0x80000000}, uint64_t{0xffffffff}}) {
    EXPECT_FALSE(ParseMessageFromBytes(bytes.data(), size, &parsed)) << size;
    EXPECT_EQ(parsed.metric_value(), 6);
  }

  const char garbage[] = "\xff\xff";
  EXPECT_FALSE(ParseMessageFromBytes(garbage, 2, &parsed));
}

}  // namespace
}  // namespace kest::games::metricsrecorder
