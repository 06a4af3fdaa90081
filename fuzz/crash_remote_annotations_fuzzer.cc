// The handler's walk of a crashed process's annotation list, over node
// images made from the input in this process's memory: every address in a
// node is turned into one inside a fixed region (next pointers onto node
// starts, or the end), and a guard page follows the region, so each run reads
// the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/crashdump/annotation.h"
#include "platform/crashdump/handler_protocol.h"
#include "platform/crashdump/remote_process_reader.h"

namespace {

constexpr size_t kRegionSize = 64 * 1024;

uint8_t* Region() {
  static uint8_t* region = [] {
    void* mapping = mmap(nullptr, kRegionSize + 4096, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) std::abort();
    uint8_t* start = static_cast<uint8_t*>(mapping);
    if (mprotect(start + kRegionSize, 4096, PROT_NONE) != 0) std::abort();
    return start;
  }();
  return region;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using crashpad::AnnotationImage;
  if (size > kRegionSize) size = kRegionSize;
  const size_t count = size / sizeof(AnnotationImage);
  if (count == 0) return 0;
  uint8_t* region = Region();
  std::memset(region, 0, kRegionSize);
  std::memcpy(region, data, size);
  const uint64_t base = reinterpret_cast<uintptr_t>(region);
  auto* nodes = reinterpret_cast<AnnotationImage*>(region);
  for (size_t i = 0; i < count; ++i) {
    nodes[i].name = base + nodes[i].name % kRegionSize;
    nodes[i].value = base + nodes[i].value % kRegionSize;
    const uint64_t next = nodes[i].next % (count + 1);
    nodes[i].next = next == count ? 0 : base + next * sizeof(AnnotationImage);
  }
  const crashpad::AnnotationListImage list = {base};
  const uint64_t info[3] = {0, 0, reinterpret_cast<uintptr_t>(&list)};
  crashpad::RemoteDumpRequest request;
  request.crashpad_info = reinterpret_cast<uintptr_t>(info);
  crashpad::ProcessSnapshot snapshot;
  if (!crashpad::SnapshotRemoteProcess(getpid(), request, &snapshot)) std::abort();
  if (snapshot.annotations.size() > crashpad::protocol::kMaxAnnotations) std::abort();
  for (const auto& [key, value] : snapshot.annotations) {
    if (key.empty() || key.size() > crashpad::protocol::kMaxAnnotationKeyBytes ||
        value.empty() || value.size() > crashpad::protocol::kMaxAnnotationValueBytes) {
      std::abort();
    }
  }
  return 0;
}
