// The client's half of a dump request. No allocation, no locks: memory is
// sent straight from its addresses with sendmsg, so an unreadable range gives
// EFAULT instead of a second fault.
#include "platform/crashdump/dump_sender.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/crashdump/annotation.h"
#include "platform/crashdump/crashpad_info.h"
#include "platform/crashdump/simple_address_range_bag.h"
#include "platform/crashdump/simple_string_dictionary.h"
#include "platform/win32/pipe_name.h"

namespace crashpad {
namespace {

using protocol::MessageType;

// Streams one dump request to the handler over a connection of its own. SendDumpRequest connects,
// sends the begin message, the stack, the extra ranges, the annotations and the end message in
// that order, and AwaitAnswer reads the verdict. Each message goes out through SendMessage, whose
// EFAULT tells the callers that the source memory is unreadable while the socket still works;
// another error abandons the request. MakeHandlerAddress has to run ahead of a crash, because it
// builds strings and may allocate.
constexpr uint64_t kPageSize = 4096;
// The x86-64 System V ABI lets a leaf function keep data in the 128 bytes below the stack pointer
// without moving it, so live locals can sit there.
constexpr uint64_t kRedZoneBytes = 128;
// How long a crashing process waits for the handler's answer.
constexpr int kAnswerTimeoutMs = 60 * 1000;

// Tests the limit before it reads, so text[limit] is never touched and a buffer filled without a
// terminator gives `limit`.
size_t BoundedLength(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

// Sends [address, address + size) as chunks; stops at the first unreadable
// page after a readable one when `stop_at_fault`, else leaves that page out
// and goes on. False when the connection fails.
bool SendMemory(int fd, protocol::MemoryKind kind, uint64_t address, uint64_t size,
                bool stop_at_fault) {
  // Kept across chunks: once a page has gone out, the next unreadable one counts as the end of the
  // stack.
  bool sent_any = false;
  // A range that would wrap past the top of the address space is cut at UINT64_MAX; a wrapped end
  // would lie below `address` and the loop would send nothing.
  const uint64_t end = address + size < address ? UINT64_MAX : address + size;
  while (address < end) {
    uint64_t chunk = end - address < protocol::kMaxChunkBytes ? end - address
                                                              : protocol::kMaxChunkBytes;
    protocol::MemoryPayload memory = {static_cast<uint32_t>(kind), 0, address};
    int error = 0;
    if (SendMessage(fd, MessageType::kDumpMemory, &memory, sizeof(memory),
                    reinterpret_cast<const void*>(address), chunk, nullptr, 0,
                    &error)) {
      address += chunk;
      sent_any = true;
      continue;
    }
    // Only EFAULT is about the memory; after another error the connection is of no more use.
    if (error != EFAULT) return false;
    // Part of the chunk is unreadable: send it page by page.
    const uint64_t chunk_end = address + chunk;
    // Pieces end on page boundaries, so one bad page costs no readable neighbour. A 32 KiB chunk
    // at 0x1f80 goes as 0x1f80-0x2000 (128 bytes), then whole pages, then 0x9000-0x9f80.
    while (address < chunk_end) {
      const uint64_t page_end = (address / kPageSize + 1) * kPageSize;
      const uint64_t piece = (page_end < chunk_end ? page_end : chunk_end) - address;
      memory.address = address;
      if (!SendMessage(fd, MessageType::kDumpMemory, &memory, sizeof(memory),
                       reinterpret_cast<const void*>(address), piece, nullptr, 0,
                       &error)) {
        if (error != EFAULT) return false;
        // Unreadable pages before the first readable one are skipped even for the stack, since the
        // red zone may reach into a page below it. Reaching the end of the stack is a success.
        if (stop_at_fault && sent_any) return true;
      } else {
        sent_any = true;
      }
      // Moves past the piece whether it was sent or left out. After the last piece the outer loop
      // goes back to full chunks.
      address += piece;
    }
  }
  return true;
}

// Having no bag is a success with nothing to send. All ranges share one budget, and entries are
// served in slot order.
bool SendExtraRanges(int fd) {
  const SimpleAddressRangeBag* bag = GetCrashpadInfo()->extra_memory_ranges();
  if (bag == nullptr) return true;
  uint64_t budget = protocol::kMaxExtraMemoryBytes;
  for (size_t i = 0; i < SimpleAddressRangeBag::kNumEntries; ++i) {
    const SimpleAddressRangeBag::Entry& entry = bag->entry(i);
    if (!entry.is_active() || entry.size == 0) continue;
    // With the 64 MiB budget, ranges of 40 MiB and 30 MiB go out as 40 and 24 MiB, and later
    // entries are dropped.
    const uint64_t size = entry.size < budget ? entry.size : budget;
    if (!SendMemory(fd, protocol::MemoryKind::kExtra, entry.base, size, false)) {
      return false;
    }
    // Charges the whole requested size, including pages that SendMemory left out as unreadable.
    budget -= size;
    if (budget == 0) break;
  }
  return true;
}

bool SendAnnotation(int fd, protocol::AnnotationKind kind, const char* key,
                    size_t key_size, const void* value, size_t value_size) {
  // Only the key's size is sent: the value's size is what remains of the header's payload_size
  // after this struct and the key.
  const protocol::AnnotationPayload annotation = {static_cast<uint32_t>(kind),
                                                  static_cast<uint32_t>(key_size)};
  int error = 0;
  // An annotation that cannot be read is left out.
  return SendMessage(fd, MessageType::kDumpAnnotation, &annotation, sizeof(annotation),
                     key, key_size, value, value_size, &error) ||
         error == EFAULT;
}

bool SendAnnotations(int fd) {
  const CrashpadInfo* info = GetCrashpadInfo();
  // Counts both kinds, including annotations left out as unreadable. With 20 simple entries
  // active, at most 300 of the 320 allowed by kMaxAnnotations remain for the list.
  size_t sent = 0;
  if (const SimpleStringDictionary* dictionary = info->simple_annotations()) {
    for (size_t i = 0; i < SimpleStringDictionary::kNumEntries; ++i) {
      const SimpleStringDictionary::Entry& entry = dictionary->entry(i);
      if (!entry.is_active()) continue;
      if (!SendAnnotation(fd, protocol::AnnotationKind::kSimple, entry.key,
                          BoundedLength(entry.key, SimpleStringDictionary::kKeySize),
                          entry.value,
                          BoundedLength(entry.value, SimpleStringDictionary::kValueSize))) {
        return false;
      }
      ++sent;
    }
  }
  const AnnotationList* list = info->annotations_list();
  if (list == nullptr) return true;
  bool ok = true;
  list->ForEach([&](const Annotation& annotation) {
    // The callback has no result with which to end the walk, so after a failure or at the limit it
    // turns the remaining visits into no-ops.
    if (!ok || sent >= protocol::kMaxAnnotations) return;
    if (annotation.type() != Annotation::Type::kString || annotation.size() == 0) return;
    const size_t key_size =
        BoundedLength(annotation.name(), protocol::kMaxAnnotationKeyBytes);
    if (key_size == 0) return;
    size_t value_size = annotation.size();
    // A longer value is cut, not dropped: of 20000 bytes the first 16384 are sent.
    if (value_size > protocol::kMaxAnnotationValueBytes) {
      value_size = protocol::kMaxAnnotationValueBytes;
    }
    ok = SendAnnotation(fd, protocol::AnnotationKind::kList, annotation.name(),
                        key_size, annotation.value(), value_size);
    ++sent;
  });
  return ok;
}

protocol::DumpResult AwaitAnswer(int fd) {
  pollfd wait = {fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&wait, 1, kAnswerTimeoutMs)) < 0 && errno == EINTR) {
  }
  // Covers both a timeout (0) and a poll error. A handler that hung up also wakes the poll, and
  // then the recv below yields no full answer.
  if (ready <= 0) return protocol::DumpResult::kFailed;
  uint8_t answer[sizeof(protocol::MessageHeader) + sizeof(protocol::DumpAckPayload)];
  ssize_t received;
  while ((received = recv(fd, answer, sizeof(answer), 0)) < 0 && errno == EINTR) {
  }
  protocol::MessageHeader header;
  protocol::DumpAckPayload ack;
  // The answer is exactly 12 + 20 bytes. recv would silently cut a longer datagram to this size,
  // which is why payload_size is checked as well.
  if (received != static_cast<ssize_t>(sizeof(answer))) return protocol::DumpResult::kFailed;
  std::memcpy(&header, answer, sizeof(header));
  std::memcpy(&ack, answer + sizeof(header), sizeof(ack));
  if (header.magic != protocol::kMagic || header.version != protocol::kVersion ||
      header.type != static_cast<uint16_t>(MessageType::kDumpAck) ||
      header.payload_size != sizeof(ack)) {
    return protocol::DumpResult::kFailed;
  }
  // Anything but kWritten, including kRefused, is reported to the caller as kFailed.
  return ack.result == static_cast<uint32_t>(protocol::DumpResult::kWritten)
             ? protocol::DumpResult::kWritten
             : protocol::DumpResult::kFailed;
}

}  // namespace

bool MakeHandlerAddress(const std::u16string& pipe_name, HandlerAddress* address) {
  std::optional<std::string> socket_address =
      kest::win32::PipeSocketAddress(pipe_name.c_str());
  // The name may fill sun_path to its last byte, as the address is passed with an explicit length
  // and needs no terminator. On failure `*address` keeps its old value.
  if (!socket_address || socket_address->size() > sizeof(address->address.sun_path)) {
    return false;
  }
  *address = HandlerAddress();
  address->address.sun_family = AF_UNIX;
  std::memcpy(address->address.sun_path, socket_address->data(), socket_address->size());
  // Counts only the bytes in use: a 20-byte name gives 2 + 20 = 22 on Linux.
  address->size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_address->size());
  return true;
}

int ConnectToHandler(const HandlerAddress& address) {
  // Size 0 is a default HandlerAddress that MakeHandlerAddress has not filled.
  if (address.size == 0) return -1;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  while ((result = connect(fd, reinterpret_cast<const sockaddr*>(&address.address),
                           address.size)) != 0 &&
         errno == EINTR) {
  }
  if (result != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One call is one datagram, so the kernel takes all parts or none and there is no partial send to
// resume. Unused parts are null with size 0. `*error` is written only on failure.
bool SendMessage(int fd, protocol::MessageType type, const void* part1, size_t size1,
                 const void* part2, size_t size2, const void* part3, size_t size3,
                 int* error) {
  const protocol::MessageHeader header =
      protocol::MakeHeader(type, size1 + size2 + size3);
  iovec parts[4] = {{const_cast<protocol::MessageHeader*>(&header), sizeof(header)},
                    {const_cast<void*>(part1), size1},
                    {const_cast<void*>(part2), size2},
                    {const_cast<void*>(part3), size3}};
  msghdr message = {};
  message.msg_iov = parts;
  message.msg_iovlen = 4;
  // The raw system call: the bytes are the kernel's to read (a stack read
  // past the live frames is no fault of ours), and no library interposes.
  ssize_t sent;
  // MSG_NOSIGNAL turns a vanished handler into EPIPE; otherwise SIGPIPE could end the process in
  // the middle of its crash handling.
  while ((sent = syscall(SYS_sendmsg, fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent < 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  return true;
}

protocol::DumpResult SendDumpRequest(const HandlerAddress& address,
                                     const protocol::DumpBeginPayload& begin) {
  // A signal handler may have interrupted code that is about to read errno, so each return path
  // restores it.
  const int saved_errno = errno;
  const int fd = ConnectToHandler(address);
  if (fd < 0) {
    errno = saved_errno;
    return protocol::DumpResult::kFailed;
  }
  // The guard keeps a stack pointer of 128 or less from wrapping to a huge address. Rsp 0x7000
  // starts the dump at 0x6f80, and the red zone counts towards kMaxStackBytes.
  const uint64_t stack_pointer = begin.context.Rsp;
  const uint64_t stack_start =
      stack_pointer > kRedZoneBytes ? stack_pointer - kRedZoneBytes : 0;
  protocol::DumpResult result = protocol::DumpResult::kFailed;
  // The chain stops at the first failure, and the answer is awaited only once kDumpEnd is out;
  // otherwise the result stays kFailed.
  if (SendMessage(fd, MessageType::kDumpBegin, &begin, sizeof(begin)) &&
      SendMemory(fd, protocol::MemoryKind::kStack, stack_start,
                 protocol::kMaxStackBytes, true) &&
      SendExtraRanges(fd) && SendAnnotations(fd) &&
      SendMessage(fd, MessageType::kDumpEnd, nullptr, 0)) {
    result = AwaitAnswer(fd);
  }
  close(fd);
  errno = saved_errno;
  return result;
}

}  // namespace crashpad
