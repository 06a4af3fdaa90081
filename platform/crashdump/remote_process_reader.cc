// process_vm_readv over a crashed process's stack, range bag, dictionary and
// annotation list.
#include "platform/crashdump/remote_process_reader.h"

#include <sys/uio.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/crashdump/annotation.h"
#include "platform/crashdump/crashpad_info.h"
#include "platform/crashdump/handler_protocol.h"
#include "platform/crashdump/simple_address_range_bag.h"
#include "platform/crashdump/simple_string_dictionary.h"

namespace crashpad {
namespace {

// Builds a snapshot of a crashed process from outside, copying its memory piece by piece.
// SnapshotRemoteProcess takes the exception and context from the request, then copies the stack
// and follows the information block to the ranges, dictionary and annotation list. Every copy goes
// through ReadRemoteMemory, which reports how much arrived, and each caller decides whether a
// partial copy is of use. Remote addresses stay integers and are never dereferenced here. Only a
// malformed exception fails the dump; other unreadable parts are left out.
constexpr uint64_t kPageSize = 4096;
// The x86-64 System V ABI lets a function use 128 bytes below the stack pointer without moving it,
// so live data can lie there.
constexpr uint64_t kRedZoneBytes = 128;

// The information block's three pointers, as they lie in memory.
struct RemoteInfo {
  // The fields are matched to the block by position, so their order must follow CrashpadInfo; the
  // assertion below compares only the sizes.
  uint64_t extra_memory_ranges;
  uint64_t simple_annotations;
  uint64_t annotations_list;
};
static_assert(sizeof(CrashpadInfo) == sizeof(RemoteInfo));

// Succeeds only if the whole object arrived. T must be a plain type that can be filled by copying
// bytes, and after a failure its contents must not be used, as part of it may have been
// overwritten.
template <typename T>
bool ReadWhole(pid_t pid, uint64_t address, T* value) {
  return address != 0 && ReadRemoteMemory(pid, address, value, sizeof(T)) == sizeof(T);
}

void ReadExtraRanges(pid_t pid, uint64_t bag_address, ProcessSnapshot* snapshot) {
  auto bag = std::make_unique<SimpleAddressRangeBag::Entry[]>(
      SimpleAddressRangeBag::kNumEntries);
  const size_t bytes = SimpleAddressRangeBag::kNumEntries * sizeof(bag[0]);
  // The table is taken whole or not at all, so the loop works on a complete local copy.
  if (bag_address == 0 || ReadRemoteMemory(pid, bag_address, bag.get(), bytes) != bytes) {
    return;
  }
  // One budget covers all ranges together. With 100 bytes left, a range of 300 gives its first 100
  // bytes and the loop ends.
  uint64_t budget = protocol::kMaxExtraMemoryBytes;
  for (size_t i = 0; i < SimpleAddressRangeBag::kNumEntries && budget > 0; ++i) {
    const SimpleAddressRangeBag::Entry& entry = bag[i];
    if (!entry.is_active() || entry.size == 0) continue;
    const uint64_t size = entry.size < budget ? entry.size : budget;
    MemorySnapshot memory{entry.base, std::vector<uint8_t>(size)};
    // Shrinks the buffer to what was readable, so the snapshot never shows the zero filling as
    // memory of the process.
    memory.bytes.resize(ReadRemoteMemory(pid, entry.base, memory.bytes.data(), size));
    // The requested size is charged even if less was read, which also bounds the work spent on
    // unreadable ranges.
    budget -= size;
    if (!memory.bytes.empty()) snapshot->extra_memory.push_back(std::move(memory));
  }
}

void ReadDictionary(pid_t pid, uint64_t address, ProcessSnapshot* snapshot) {
  auto entries = std::make_unique<SimpleStringDictionary::Entry[]>(
      SimpleStringDictionary::kNumEntries);
  const size_t bytes = SimpleStringDictionary::kNumEntries * sizeof(entries[0]);
  if (address == 0 || ReadRemoteMemory(pid, address, entries.get(), bytes) != bytes) {
    return;
  }
  for (size_t i = 0; i < SimpleStringDictionary::kNumEntries; ++i) {
    const SimpleStringDictionary::Entry& entry = entries[i];
    if (!entry.is_active()) continue;
    // A damaged entry may lack its terminating NUL, so strnlen keeps the copy within the array.
    snapshot->simple_annotations.emplace_back(
        std::string(entry.key, strnlen(entry.key, sizeof(entry.key))),
        std::string(entry.value, strnlen(entry.value, sizeof(entry.value))));
  }
}

// A bound on the nodes visited, so that a damaged (or cyclic) list ends.
constexpr size_t kMaxAnnotationNodes = 4096;

// The NUL-terminated string at `address`, cut at `max_size` bytes; empty
// when unreadable.
std::string ReadRemoteString(pid_t pid, uint64_t address, size_t max_size) {
  std::string text(max_size, '\0');
  // A partial read is accepted because a short string may end just before an unreadable page: if
  // only "abc" and its NUL arrive, the next step still yields "abc".
  text.resize(address == 0 ? 0 : ReadRemoteMemory(pid, address, text.data(), max_size));
  text.resize(strnlen(text.data(), text.size()));
  return text;
}

// The string annotations of the list at `list_address`, newest first, as
// the client's own sender takes them: named, not empty, the value cut at the
// protocol's bound; unreadable ones are left out. At most kMaxAnnotations
// annotations in all, the dictionary's included.
void ReadAnnotationList(pid_t pid, uint64_t list_address, ProcessSnapshot* snapshot) {
  AnnotationListImage list;
  if (!ReadWhole(pid, list_address, &list)) return;
  // Starting from the dictionary's count makes both sources share one limit, so ReadDictionary has
  // to run first.
  size_t taken = snapshot->simple_annotations.size();
  uint64_t node_address = list.head;
  // Both bounds are needed: a cycle of nodes that are all skipped never raises `taken`, but it
  // does raise `visited`.
  for (size_t visited = 0; node_address != 0 && visited < kMaxAnnotationNodes &&
                           taken < protocol::kMaxAnnotations;
       ++visited) {
    AnnotationImage node;
    if (!ReadWhole(pid, node_address, &node)) return;
    // The link is followed before any check can skip the node; otherwise a skipped node would be
    // read again until the visit bound ran out.
    node_address = node.next;
    if (node.type != static_cast<uint16_t>(Annotation::Type::kString) || node.size == 0) {
      continue;
    }
    std::string name = ReadRemoteString(pid, node.name, protocol::kMaxAnnotationKeyBytes);
    if (name.empty()) continue;
    // Cutting the size before allocating keeps a damaged size field from asking for a huge buffer.
    const size_t size = node.size < protocol::kMaxAnnotationValueBytes
                            ? node.size
                            : protocol::kMaxAnnotationValueBytes;
    std::string value(size, '\0');
    // Unlike a name, a value has a stated length, so a partial read drops the annotation instead
    // of shortening it.
    if (node.value == 0 || ReadRemoteMemory(pid, node.value, value.data(), size) != size) {
      continue;
    }
    snapshot->annotations.emplace_back(std::move(name), std::move(value));
    ++taken;
  }
}

}  // namespace

size_t ReadRemoteMemory(pid_t pid, uint64_t address, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    // A read stops at an unreadable page; go page by page to find it.
    const uint64_t at = address + done;
    // The start of the next page, even when `at` is on a boundary. For 100 bytes at 0x1ff0, the
    // first piece is the 16 bytes up to 0x2000 and the second the remaining 84.
    const uint64_t page_end = (at / kPageSize + 1) * kPageSize;
    const size_t piece = static_cast<size_t>(
        page_end - at < size - done ? page_end - at : size - done);
    iovec local = {static_cast<char*>(buffer) + done, piece};
    iovec remote = {reinterpret_cast<void*>(at), piece};
    const ssize_t read = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    // An error and an empty read end the copy alike, and the bytes from earlier pages still count.
    if (read <= 0) break;
    done += static_cast<size_t>(read);
    if (static_cast<size_t>(read) < piece) break;
  }
  return done;
}

bool SnapshotRemoteProcess(pid_t pid, const RemoteDumpRequest& request,
                           ProcessSnapshot* snapshot) {
  *snapshot = ProcessSnapshot();
  snapshot->has_exception = true;
  // Done before any remote read, so a malformed request costs none. The process id, the times and
  // the modules are not set in this function and keep their defaults.
  if (!ToExceptionSnapshot(request.exception, request.thread_id, request.context,
                           &snapshot->exception)) {
    return false;
  }
  ThreadSnapshot thread;
  thread.thread_id = request.thread_id;
  thread.context = request.context;
  // The guard keeps a small stack pointer from wrapping round to a huge address.
  const uint64_t stack_start =
      request.context.Rsp > kRedZoneBytes ? request.context.Rsp - kRedZoneBytes : 0;
  thread.stack.resize(protocol::kMaxStackBytes);
  // The buffer starts at the largest size and is cut to what arrived, since the stack's mapping
  // may end sooner.
  thread.stack.resize(ReadRemoteMemory(pid, stack_start, thread.stack.data(),
                                       thread.stack.size()));
  thread.stack_base = stack_start;
  snapshot->threads.push_back(std::move(thread));
  RemoteInfo info;
  // `info` has no value until this read succeeds, so its pointers may be used only inside the
  // branch.
  if (ReadWhole(pid, request.crashpad_info, &info)) {
    ReadExtraRanges(pid, info.extra_memory_ranges, snapshot);
    ReadDictionary(pid, info.simple_annotations, snapshot);
    ReadAnnotationList(pid, info.annotations_list, snapshot);
  }
  return true;
}

}  // namespace crashpad
