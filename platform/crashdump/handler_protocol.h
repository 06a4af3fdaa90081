// The messages between a crash-dump client and its handler process. Each
// message is one SOCK_SEQPACKET datagram: a 12-byte header and a payload in a
// fixed little-endian layout (x86-64 only), every length
// bounded. The handler knows a client's process id from the socket's
// credentials only; no message carries it for the sender.
#ifndef KEST_PLATFORM_CRASHDUMP_HANDLER_PROTOCOL_H_
#define KEST_PLATFORM_CRASHDUMP_HANDLER_PROTOCOL_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/win32/exception_context.h"

namespace crashpad::protocol {

static_assert(std::endian::native == std::endian::little,
              "the wire layout is the native one of a little-endian machine");

inline constexpr uint32_t kMagic = 0x4843534bu;  // "KSCH"
inline constexpr uint16_t kVersion = 1;

// Bounds of every message and of one dump request as a whole.
inline constexpr size_t kMaxChunkBytes = 32 * 1024;
inline constexpr size_t kMaxStackBytes = 256 * 1024;
inline constexpr size_t kMaxExtraMemoryBytes = 64 * 1024 * 1024;
inline constexpr size_t kMaxMemoryChunks = 4096;
inline constexpr size_t kMaxAnnotationKeyBytes = 256;
inline constexpr size_t kMaxAnnotationValueBytes = 16384;
inline constexpr size_t kMaxAnnotations = 64 + 256;
inline constexpr size_t kMaxPipeNameBytes = 256;

enum class MessageType : uint16_t {
  // Client to handler, on the connection that stays open while the client
  // lives: the client counts as one of the handler's clients.
  kRegister = 1,
  // Handler to client: {RegisterAckPayload, pipe name in UTF-8}.
  kRegisterAck = 2,
  // Client to handler, on a connection of its own: one dump request is
  // kDumpBegin, any kDumpMemory and kDumpAnnotation, then kDumpEnd.
  kDumpBegin = 3,
  kDumpMemory = 4,      // {MemoryPayload, bytes}
  kDumpAnnotation = 5,  // {AnnotationPayload, key, value}
  kDumpEnd = 6,
  // Handler to client: the request's result.
  kDumpAck = 7,
  // A reporting process to handler: dump a registered client of this
  // handler that crashed; the handler reads that process itself.
  kRemoteDumpRequest = 8,
};

// Naturally aligned with explicit reserved fields: no padding anywhere.
struct MessageHeader {
  uint32_t magic;
  uint16_t version;
  uint16_t type;
  uint32_t payload_size;  // the datagram's size minus this header
};

struct RegisterAckPayload {
  uint32_t handler_pid;
  uint32_t pipe_name_size;  // bytes of UTF-8 that follow
};

inline constexpr uint32_t kDumpHasException = 0x1;

struct ExceptionFields {
  uint32_t code;
  uint32_t flags;
  uint64_t address;
  uint32_t parameter_count;  // at most EXCEPTION_MAXIMUM_PARAMETERS
  uint32_t reserved;
  uint64_t parameters[EXCEPTION_MAXIMUM_PARAMETERS];
};

struct DumpBeginPayload {
  uint32_t flags;  // kDumpHasException
  uint32_t thread_id;
  ExceptionFields exception;
  uint64_t reserved;
  CONTEXT context;
};

enum class MemoryKind : uint32_t { kStack = 0, kExtra = 1 };

struct MemoryPayload {
  uint32_t kind;  // MemoryKind
  uint32_t reserved;
  uint64_t address;  // of the first byte that follows
};

enum class AnnotationKind : uint32_t { kSimple = 0, kList = 1 };

struct AnnotationPayload {
  uint32_t kind;  // AnnotationKind
  uint32_t key_size;
};

enum class DumpResult : uint32_t { kWritten = 0, kFailed = 1, kRefused = 2 };

struct DumpAckPayload {
  uint32_t result;  // DumpResult
  uint8_t report_uuid[16];
};

struct RemoteDumpPayload {
  uint32_t process_id;
  uint32_t thread_id;
  uint64_t crashpad_info;  // the information block's address in that process
  ExceptionFields exception;
  CONTEXT context;
};

static_assert(sizeof(MessageHeader) == 12);
static_assert(sizeof(ExceptionFields) == 144);
static_assert(sizeof(DumpBeginPayload) == 16 + 144 + sizeof(CONTEXT));
static_assert(offsetof(DumpBeginPayload, context) == 160);
static_assert(offsetof(RemoteDumpPayload, context) == 160);
static_assert(sizeof(DumpAckPayload) == 20);
static_assert(sizeof(RemoteDumpPayload) == 16 + 144 + sizeof(CONTEXT));

// The largest datagram either side sends.
inline constexpr size_t kMaxMessageBytes =
    sizeof(MessageHeader) + sizeof(AnnotationPayload) + kMaxAnnotationKeyBytes +
    kMaxAnnotationValueBytes > sizeof(MessageHeader) + sizeof(MemoryPayload) + kMaxChunkBytes
        ? sizeof(MessageHeader) + sizeof(AnnotationPayload) + kMaxAnnotationKeyBytes +
              kMaxAnnotationValueBytes
        : sizeof(MessageHeader) + sizeof(MemoryPayload) + kMaxChunkBytes;

constexpr MessageHeader MakeHeader(MessageType type, size_t payload_size) {
  return MessageHeader{kMagic, kVersion, static_cast<uint16_t>(type),
                       static_cast<uint32_t>(payload_size)};
}

}  // namespace crashpad::protocol

#endif  // KEST_PLATFORM_CRASHDUMP_HANDLER_PROTOCOL_H_
