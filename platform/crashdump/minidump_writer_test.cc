// Minidump writer: round trips through the independent test reader, the
// merging of memory ranges, and the size limit.
#include "platform/crashdump/minidump_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/crashdump/minidump_annotations.h"
#include "platform/crashdump/testing/minidump_reader.h"

namespace crashpad {
namespace {

using testing::MinidumpFile;
using testing::MinidumpMemoryRange;

// The byte at `address` of an imaginary process, so every range cut from it
// agrees with every other about the bytes they share.
uint8_t ByteAt(uint64_t address) {
  // The shifted term tells 256-byte blocks apart, which `address * 7` alone cannot: 0x1000 gives
  // 0x13 and 0x1100 gives 0x14. Bytes copied from the wrong block therefore show up as a mismatch.
  return static_cast<uint8_t>(address * 7 + (address >> 8) + 3);
}

std::vector<uint8_t> BytesAt(uint64_t base, uint64_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = ByteAt(base + i);
  return bytes;
}

MinidumpMemoryRange RangeAt(uint64_t base, uint64_t size) {
  const std::vector<uint8_t> bytes = BytesAt(base, size);
  return {base, std::string(bytes.begin(), bytes.end())};
}

// Sets fields near the front, in the middle and at the very end of the CONTEXT, so that a field
// stored at the wrong place or width shifts a nonzero value. The negative `High` in the last XMM
// register checks that the sign bits survive the cast to unsigned.
CONTEXT ContextWith(uint64_t rip, uint64_t rsp, uint64_t rax) {
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_FULL;
  context.Rip = rip;
  context.Rsp = rsp;
  context.Rax = rax;
  context.SegCs = 0x33;
  context.FltSave.MxCsr = 0x1f80;
  context.FltSave.XmmRegisters[15].High = -2;
  context.LastExceptionFromRip = 0x1122334455667788;
  return context;
}

// The CONTEXT's bytes as the platform lays it out in memory.
std::string RawContext(const CONTEXT& context) {
  return std::string(reinterpret_cast<const char*>(&context), sizeof context);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// test goes on with whatever the reader filled in.
MinidumpFile WriteAndRead(const ProcessSnapshot& snapshot) {
  std::string dump;
  EXPECT_TRUE(WriteMinidump(snapshot, &dump));
  MinidumpFile file;
  std::string error;
  EXPECT_TRUE(testing::ReadMinidump(dump, &file, &error)) << error;
  return file;
}

// A snapshot with something in each stream. The crashing thread comes first, and the stacks and
// the extra range lie apart, so the memory plan has nothing to cut and the bytes must come back
// unchanged.
ProcessSnapshot FullSnapshot() {
  ProcessSnapshot snapshot;
  snapshot.process_id = 4321;
  snapshot.process_start_time = 1700000000;
  snapshot.dump_time = 1800000000;
  snapshot.has_exception = true;
  snapshot.exception.thread_id = 77;
  snapshot.exception.code = EXCEPTION_ILLEGAL_INSTRUCTION;
  snapshot.exception.flags = EXCEPTION_NONCONTINUABLE;
  snapshot.exception.address = 0x401000;
  snapshot.exception.parameters = {1, 2, 3};
  snapshot.exception.context = ContextWith(0x401000, 0x7ff000, 42);
  ThreadSnapshot crashing{77, ContextWith(0x401000, 0x7ff000, 42), 0x7ff000,
                          BytesAt(0x7ff000, 256)};
  ThreadSnapshot other{78, ContextWith(0x402000, 0x6ff000, 7), 0x6ff000,
                       BytesAt(0x6ff000, 64)};
  snapshot.threads = {crashing, other};
  // Three kinds of path: plain ASCII, one with a two-byte UTF-8 character and a space, and one
  // ending in a byte that is not UTF-8. Two of the bases lie above 4 GiB and so need the full
  // 64-bit field.
  snapshot.modules = {{0x400000, 0x5000, "/opt/game/bin/host"},
                      {0x7f0000000000, 0x20000, "/usr/lib/caf\xc3\xa9/lib x.so"},
                      {0x7f1000000000, 0x1000, "/tmp/bad\xff"}};
  snapshot.extra_memory = {{0x900000, BytesAt(0x900000, 32)}};
  snapshot.simple_annotations = {{"prod", "Game"}, {"ver", "1.2.3"}};
  // More than 255 characters, so a length kept in a single byte would show.
  snapshot.annotations = {{"panic_message", std::string(300, 'p')}};
  return snapshot;
}

TEST(MinidumpWriterTest, FullSnapshotRoundTrips) {
  const ProcessSnapshot snapshot = FullSnapshot();
  const MinidumpFile file = WriteAndRead(snapshot);

  // Only the low 16 bits are the format's version number; the upper half is left to the writer.
  EXPECT_EQ(file.version & 0xffff, 0xa793u);
  EXPECT_EQ(file.timestamp, 1800000000u);
  EXPECT_EQ(file.flags, 0u);
  EXPECT_EQ(file.process_id, 4321u);
  // The directory keeps the order in which the writer plans its streams: system information,
  // miscellaneous information, exception, threads, modules, memory, annotations.
  EXPECT_EQ(file.stream_types,
            (std::vector<uint32_t>{7, 15, 6, 3, 4, 5, kAnnotationsStreamType}));

  ASSERT_TRUE(file.system_info.has_value());
  EXPECT_EQ(file.system_info->processor_architecture, 9);  // AMD64
  EXPECT_EQ(file.system_info->major_version, 10u);
  EXPECT_EQ(file.system_info->minor_version, 0u);
  EXPECT_EQ(file.system_info->build_number, 19045u);
  EXPECT_EQ(file.system_info->platform_id, 2u);
  // The count comes from the machine running the test, so only its lower bound is known.
  EXPECT_GE(file.system_info->number_of_processors, 1);
  EXPECT_EQ(file.system_info->csd_version, "");

  ASSERT_TRUE(file.exception.has_value());
  EXPECT_EQ(file.exception->thread_id, 77u);
  EXPECT_EQ(file.exception->code, EXCEPTION_ILLEGAL_INSTRUCTION);
  EXPECT_EQ(file.exception->flags, EXCEPTION_NONCONTINUABLE);
  EXPECT_EQ(file.exception->address, 0x401000u);
  EXPECT_EQ(file.exception->parameters, (std::vector<uint64_t>{1, 2, 3}));
  // Compares all the bytes of the CONTEXT with its image in memory, which catches a swapped or
  // skipped field that the single register checks would miss.
  EXPECT_EQ(file.exception->context.raw, RawContext(snapshot.exception.context));
  EXPECT_EQ(file.exception->context.rip, 0x401000u);

  // ASSERT, because the loop below indexes the threads and would read out of bounds if some were
  // missing.
  ASSERT_EQ(file.threads.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const ThreadSnapshot& thread = snapshot.threads[i];
    EXPECT_EQ(file.threads[i].thread_id, thread.thread_id);
    EXPECT_EQ(file.threads[i].stack_base, thread.stack_base);
    EXPECT_EQ(file.threads[i].stack,
              std::string(thread.stack.begin(), thread.stack.end()));
    EXPECT_EQ(file.threads[i].context.raw, RawContext(thread.context));
    EXPECT_EQ(file.threads[i].context.rsp, thread.context.Rsp);
    EXPECT_EQ(file.threads[i].context.context_flags, CONTEXT_FULL);
  }

  ASSERT_EQ(file.modules.size(), 3u);
  EXPECT_EQ(file.modules[0].base, 0x400000u);
  EXPECT_EQ(file.modules[0].size, 0x5000u);
  EXPECT_EQ(file.modules[0].name, "/opt/game/bin/host");
  EXPECT_EQ(file.modules[1].name, "/usr/lib/caf\xc3\xa9/lib x.so");
  // A byte that is not UTF-8 becomes U+FFFD.
  EXPECT_EQ(file.modules[2].name, "/tmp/bad\xef\xbf\xbd");

  EXPECT_EQ(file.memory, (std::vector<MinidumpMemoryRange>{RangeAt(0x900000, 32)}));

  ASSERT_TRUE(file.has_annotations);
  EXPECT_EQ(file.simple_annotations, snapshot.simple_annotations);
  EXPECT_EQ(file.annotations, snapshot.annotations);
}

// The thread, module and memory lists are written even when they hold nothing, each with a count
// of 0. Only the exception stream is left out, which makes six directory entries instead of seven.
TEST(MinidumpWriterTest, EmptySnapshotHasEveryStreamButTheException) {
  const MinidumpFile file = WriteAndRead(ProcessSnapshot());
  EXPECT_EQ(file.stream_types,
            (std::vector<uint32_t>{7, 15, 3, 4, 5, kAnnotationsStreamType}));
  EXPECT_FALSE(file.exception.has_value());
  EXPECT_TRUE(file.threads.empty());
  EXPECT_TRUE(file.modules.empty());
  EXPECT_TRUE(file.memory.empty());
  EXPECT_TRUE(file.has_annotations);
  EXPECT_TRUE(file.simple_annotations.empty());
}

struct Range {
  uint64_t base;
  uint64_t size;
};

// Inputs and expected results for one memory plan. `expected_stacks` has an entry for each thread,
// including one whose stack is cut to size 0, while `expected_memory` lists just the ranges that
// remain, in ascending order.
struct MergeCase {
  const char* name;
  std::vector<Range> stacks;  // one thread each, in order
  std::vector<Range> extra;
  std::vector<Range> expected_stacks;
  std::vector<Range> expected_memory;
};

class MemoryMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MemoryMergeTest, NoDescriptorsOverlapAndNoneIsEmpty) {
  const MergeCase& c = GetParam();
  ProcessSnapshot snapshot;
  // The order of the threads decides the outcome: where two stacks meet, the earlier one keeps the
  // shared bytes. The thread id is the same throughout, as results are matched by position.
  for (const Range& stack : c.stacks) {
    snapshot.threads.push_back(
        {1, CONTEXT{}, stack.base, BytesAt(stack.base, stack.size)});
  }
  for (const Range& range : c.extra) {
    snapshot.extra_memory.push_back({range.base, BytesAt(range.base, range.size)});
  }
  // The reader refuses overlapping and empty ranges itself.
  const MinidumpFile file = WriteAndRead(snapshot);
  ASSERT_EQ(file.threads.size(), c.expected_stacks.size());
  // The base must stay as given even when the stack is cut; only its length shrinks.
  for (size_t i = 0; i < c.expected_stacks.size(); ++i) {
    EXPECT_EQ(file.threads[i].stack_base, c.expected_stacks[i].base);
    EXPECT_EQ(file.threads[i].stack,
              RangeAt(c.expected_stacks[i].base, c.expected_stacks[i].size).bytes);
  }
  std::vector<MinidumpMemoryRange> expected;
  for (const Range& range : c.expected_memory) {
    expected.push_back(RangeAt(range.base, range.size));
  }
  EXPECT_EQ(file.memory, expected);
}

// The last address, 2^64 - 1. A range that starts just below it would wrap around to 0 if its end
// were computed without care.
constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

// Examples of the arithmetic: in Overlapping the union runs from 0x1000 to 0x1080 + 0x100 =
// 0x1180, so its size is 0x180. In AcrossTwoStacks, 0x1000 to 0x4000 loses 0x100 bytes at 0x2000
// and at 0x3000, leaving pieces of 0x1000, 0xf00 and 0xf00. In TopOfAddressSpace the range is cut
// to end at kTop, which is exclusive, so 3 of its 8 bytes remain and the last address itself is
// not covered.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryMergeTest,
    ::testing::Values(
        MergeCase{"AddedTwice", {}, {{0x1000, 0x100}, {0x1000, 0x100}}, {},
                  {{0x1000, 0x100}}},
        MergeCase{"Overlapping", {}, {{0x1080, 0x100}, {0x1000, 0x100}}, {},
                  {{0x1000, 0x180}}},
        MergeCase{"Contained", {}, {{0x1000, 0x100}, {0x1010, 0x10}}, {},
                  {{0x1000, 0x100}}},
        MergeCase{"Touching", {}, {{0x1000, 0x100}, {0x1100, 0x100}}, {},
                  {{0x1000, 0x200}}},
        MergeCase{"ChainOfThree", {}, {{0x1000, 0x20}, {0x1010, 0x20}, {0x1020, 0x20}},
                  {}, {{0x1000, 0x40}}},
        MergeCase{"Apart", {}, {{0x3000, 0x10}, {0x1000, 0x10}}, {},
                  {{0x1000, 0x10}, {0x3000, 0x10}}},
        MergeCase{"EmptyDropped", {}, {{0x1000, 0}, {0x2000, 8}}, {}, {{0x2000, 8}}},
        MergeCase{"OverStackStart", {{0x2000, 0x100}}, {{0x1f00, 0x180}},
                  {{0x2000, 0x100}}, {{0x1f00, 0x100}}},
        MergeCase{"OverStackEnd", {{0x2000, 0x100}}, {{0x2080, 0x100}},
                  {{0x2000, 0x100}}, {{0x2100, 0x80}}},
        MergeCase{"AroundStack", {{0x2000, 0x100}}, {{0x1000, 0x2000}},
                  {{0x2000, 0x100}}, {{0x1000, 0x1000}, {0x2100, 0xf00}}},
        MergeCase{"InsideStack", {{0x2000, 0x100}}, {{0x2010, 0x10}, {0x2000, 0x100}},
                  {{0x2000, 0x100}}, {}},
        MergeCase{"AcrossTwoStacks", {{0x2000, 0x100}, {0x3000, 0x100}},
                  {{0x1000, 0x3000}},
                  {{0x2000, 0x100}, {0x3000, 0x100}},
                  {{0x1000, 0x1000}, {0x2100, 0xf00}, {0x3100, 0xf00}}},
        MergeCase{"LaterStackCutByEarlier", {{0x2000, 0x100}, {0x1f80, 0x100}}, {},
                  {{0x2000, 0x100}, {0x1f80, 0x80}}, {}},
        MergeCase{"StackInsideEarlierStack", {{0x2000, 0x100}, {0x2010, 0x10}}, {},
                  {{0x2000, 0x100}, {0x2010, 0}}, {}},
        MergeCase{"TopOfAddressSpace", {}, {{kTop - 3, 8}}, {}, {{kTop - 3, 3}}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) {
      // gtest appends this to the test's name, so case names must be unique and hold only letters,
      // digits and underscores.
      return std::string(info.param.name);
    });

// Takes the dump's real size from an unrestricted run, then uses it as the limit: equal to the
// size is refused, one byte more is accepted and gives the same dump.
TEST(MinidumpWriterTest, RefusesADumpThatReachesTheSizeLimit) {
  ProcessSnapshot snapshot;
  snapshot.extra_memory = {{0x10000, std::vector<uint8_t>(1 << 20, 0xab)}};
  std::string dump;
  ASSERT_TRUE(WriteMinidump(snapshot, &dump));
  const uint64_t size = dump.size();

  // Starts with content so that the check for an empty string proves the refusal clears the
  // output.
  std::string limited = "old";
  EXPECT_FALSE(WriteMinidumpWithSizeLimit(snapshot, size, &limited));
  EXPECT_TRUE(limited.empty());
  EXPECT_TRUE(WriteMinidumpWithSizeLimit(snapshot, size + 1, &limited));
  EXPECT_EQ(limited, dump);
  // A larger limit than the format's is no way past it.
  EXPECT_TRUE(WriteMinidumpWithSizeLimit(snapshot, ~uint64_t{0}, &limited));
}

// Goes past each limit: a name of 300 bytes is cut to 256, a value of 20000 to 16384, and of the
// entries n0 to n1024 the last is dropped, so that n1023 ends the list.
TEST(MinidumpWriterTest, AnnotationsAreCutToTheStreamLimits) {
  ProcessSnapshot snapshot;
  snapshot.simple_annotations = {
      {std::string(300, 'k'), std::string(20000, 'v')}};
  for (size_t i = 0; i < kMaxAnnotationsPerList + 1; ++i) {
    snapshot.annotations.push_back({"n" + std::to_string(i), ""});
  }
  const MinidumpFile file = WriteAndRead(snapshot);
  ASSERT_EQ(file.simple_annotations.size(), 1u);
  EXPECT_EQ(file.simple_annotations[0].first, std::string(256, 'k'));
  EXPECT_EQ(file.simple_annotations[0].second, std::string(16384, 'v'));
  ASSERT_EQ(file.annotations.size(), kMaxAnnotationsPerList);
  EXPECT_EQ(file.annotations.back().first, "n1023");

  // Reads the same dump through ReadMinidumpAnnotations as well; it and the test reader must agree
  // on the result.
  std::string dump;
  ASSERT_TRUE(WriteMinidump(snapshot, &dump));
  MinidumpAnnotations read;
  ASSERT_TRUE(ReadMinidumpAnnotations(dump, &read));
  EXPECT_EQ(read.simple, file.simple_annotations);
  EXPECT_EQ(read.list, file.annotations);
}

// Starts from an encoding that decodes, then damages one thing at a time, so that each refusal has
// a single cause. A missing last byte and one byte too many are both errors: the content must fill
// the stream exactly.
TEST(MinidumpAnnotationsTest, DamagedStreamsAreRefused) {
  std::string good;
  EncodeAnnotationsStream({{"a", "b"}}, {}, &good);
  MinidumpAnnotations annotations;
  ASSERT_TRUE(DecodeAnnotationsStream(good, &annotations));

  std::string wrong_version = good;
  wrong_version[0] = 2;
  // Byte 7 is the top byte of the little-endian count at offset 4, so a count of 1 turns into
  // 0x7f000001, far more than the stream could hold.
  std::string huge_count = good;
  huge_count[7] = 0x7f;
  std::string long_name = good;
  long_name[13] = 0x7f;  // name size 0x7f01
  for (const std::string& bad :
       {good.substr(0, good.size() - 1), good + "x", wrong_version, huge_count,
        long_name, std::string()}) {
    EXPECT_FALSE(DecodeAnnotationsStream(bad, &annotations));
  }
}

TEST(MinidumpAnnotationsTest, ReadFromADumpRefusesDamagedDirectories) {
  std::string dump;
  ASSERT_TRUE(WriteMinidump(FullSnapshot(), &dump));
  MinidumpAnnotations annotations;
  ASSERT_TRUE(ReadMinidumpAnnotations(dump, &annotations));
  EXPECT_EQ(annotations.simple.size(), 2u);

  // The directory follows the 32-byte header. An entry has 12 bytes: type, size and offset, 4
  // each.
  const uint32_t directory = 32;
  const auto entry = [&](std::string* d, int index) {
    return d->data() + directory + 12 * index;
  };
  // The stream's entry is the 7th; make the 1st a second copy of it.
  std::string duplicated = dump;
  std::memcpy(entry(&duplicated, 0), entry(&duplicated, 6), 12);
  std::string past_end = dump;
  // Byte 8 of an entry starts its offset, which becomes 0xffffffff and lies beyond the end of the
  // dump.
  std::memset(entry(&past_end, 6) + 8, 0xff, 4);
  std::string bad_signature = dump;
  bad_signature[0] = 'X';
  std::string many_streams = dump;
  // Bytes 8 to 11 of the header hold the stream count.
  std::memset(&many_streams[8], 0xff, 4);
  // The last case, 20 bytes, is shorter than the header itself.
  for (const std::string& bad : {duplicated, past_end, bad_signature,
                                 many_streams, dump.substr(0, 20)}) {
    EXPECT_FALSE(ReadMinidumpAnnotations(bad, &annotations));
  }
}

// Checks the test reader rather than the writer: the merge tests rely on it to refuse bad ranges,
// so it must be seen doing so.
TEST(MinidumpReaderTest, RefusesDuplicateStreamsAndEmptyRanges) {
  ProcessSnapshot snapshot;
  snapshot.extra_memory = {{0x1000, BytesAt(0x1000, 16)}};
  std::string dump;
  ASSERT_TRUE(WriteMinidump(snapshot, &dump));
  MinidumpFile file;
  std::string error;
  ASSERT_TRUE(testing::ReadMinidump(dump, &file, &error)) << error;

  std::string duplicated = dump;
  // Copies the second directory entry over the first, so that one stream type appears twice.
  std::memcpy(&duplicated[32], &duplicated[32 + 12], 12);
  EXPECT_FALSE(testing::ReadMinidump(duplicated, &file, &error));
  EXPECT_EQ(error, "duplicate stream");

  // The memory list is the 5th stream; its one descriptor's size follows
  // the count and the base.
  const uint32_t memory_list =
      static_cast<uint8_t>(dump[32 + 12 * 4 + 8]) |
      static_cast<uint8_t>(dump[32 + 12 * 4 + 9]) << 8;
  // The offset above is put together from its two low bytes only. That is enough here, because
  // without threads and modules the memory list starts well within the first 64 KiB.
  std::string empty = dump;
  std::memset(&empty[memory_list + 4 + 8], 0, 4);
  EXPECT_FALSE(testing::ReadMinidump(empty, &file, &error));
  EXPECT_EQ(error, "empty memory range");
}

}  // namespace
}  // namespace crashpad
