// Minidump writer: round trips through the independent test reader.
#include "platform/crashdump/minidump_writer.h"

#include <gtest/gtest.h>

#include "platform/crashdump/testing/minidump_reader.h"

namespace crashpad {
namespace {

TEST(MinidumpWriterTest, EmptySnapshotIsAValidDump) {
  std::string dump;
  ASSERT_TRUE(WriteMinidump(ProcessSnapshot(), &dump));
  testing::MinidumpFile file;
  std::string error;
  ASSERT_TRUE(testing::ReadMinidump(dump, &file, &error)) << error;
}

}  // namespace
}  // namespace crashpad
