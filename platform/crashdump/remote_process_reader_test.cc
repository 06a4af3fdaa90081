// Reading a crashed process's annotation list out of its memory: fixture
// lists laid out in this process (the reads go through process_vm_readv all
// the same) with the damage a reader must survive.
#include "platform/crashdump/remote_process_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/crashdump/annotation.h"
#include "platform/crashdump/crashpad_info.h"
#include "platform/crashdump/handler_protocol.h"

namespace crashpad {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

uint64_t AddressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The information block's three pointers; only the list is set.
struct InfoImage {
  uint64_t extra_memory_ranges = 0;
  uint64_t simple_annotations = 0;
  uint64_t annotations_list = 0;
};

AnnotationImage StringNode(const char* name, const void* value, uint32_t size) {
  AnnotationImage node = {};
  node.type = static_cast<uint16_t>(Annotation::Type::kString);
  node.name = AddressOf(name);
  node.value = AddressOf(value);
  node.size = size;
  node.listed = 1;
  return node;
}

std::vector<std::pair<std::string, std::string>> ReadList(const AnnotationListImage& list) {
  InfoImage info;
  info.annotations_list = AddressOf(&list);
  RemoteDumpRequest request;
  request.crashpad_info = AddressOf(&info);
  ProcessSnapshot snapshot;
  EXPECT_TRUE(SnapshotRemoteProcess(getpid(), request, &snapshot));
  return snapshot.annotations;
}

TEST(RemoteProcessReaderTest, DamagedNodesAreLeftOutAndValuesBounded) {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const std::string long_name(300, 'n');
  const std::string big(protocol::kMaxAnnotationValueBytes + 100, 'b');
  static const char kValue[] = {'v', '\0', 'a', 'l'};

  std::vector<AnnotationImage> nodes = {
      StringNode("plain", kValue, sizeof kValue),  // a NUL inside is kept
      StringNode("zero", kValue, 0),
      StringNode(static_cast<const char*>(page), kValue, 1),  // unreadable name
      StringNode("", kValue, 1),
      StringNode("unreadable value", page, 1),
      StringNode(long_name.c_str(), big.data(), static_cast<uint32_t>(big.size())),
      StringNode("last", "x", 1),
  };
  nodes[1].type = 0;  // kInvalid is never taken
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = AddressOf(&nodes[i + 1]);
  AnnotationListImage list = {AddressOf(nodes.data())};

  EXPECT_THAT(ReadList(list),
              ElementsAre(Pair("plain", std::string(kValue, sizeof kValue)),
                          Pair(long_name.substr(0, protocol::kMaxAnnotationKeyBytes),
                               big.substr(0, protocol::kMaxAnnotationValueBytes)),
                          Pair("last", "x")));

  // A node that cannot be read ends the walk.
  nodes[5].next = AddressOf(page);
  EXPECT_EQ(ReadList(list).size(), 2u);
  munmap(page, 4096);
}

TEST(RemoteProcessReaderTest, ACyclicListEnds) {
  AnnotationImage node = StringNode("again", "1", 1);
  node.next = AddressOf(&node);
  AnnotationListImage list = {AddressOf(&node)};
  EXPECT_EQ(ReadList(list).size(), protocol::kMaxAnnotations);

  node.size = 0;  // nothing taken: the bound on visited nodes ends it
  EXPECT_TRUE(ReadList(list).empty());
}

TEST(RemoteProcessReaderTest, TheRealListReadsThroughTheInformationBlock) {
  static StringAnnotation<32> annotation("remote_reader_test");
  annotation.Set(std::string_view("with\0nul", 8));
  RemoteDumpRequest request;
  request.crashpad_info = AddressOf(GetCrashpadInfo());
  ProcessSnapshot snapshot;
  ASSERT_TRUE(SnapshotRemoteProcess(getpid(), request, &snapshot));
  EXPECT_THAT(snapshot.annotations,
              ::testing::Contains(Pair("remote_reader_test", std::string("with\0nul", 8))));
}

}  // namespace
}  // namespace crashpad
