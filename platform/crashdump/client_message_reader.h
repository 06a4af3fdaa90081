// The handler's reading of what a client sends on one connection: every
// datagram is checked against the protocol's layout and bounds before any of
// it is used, since a client is another process.
#ifndef KEST_PLATFORM_CRASHDUMP_CLIENT_MESSAGE_READER_H_
#define KEST_PLATFORM_CRASHDUMP_CLIENT_MESSAGE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/crashdump/handler_protocol.h"
#include "platform/crashdump/process_snapshot.h"

namespace crashpad {

// What a remote dump request asks for: a crashed process and its state.
struct RemoteDumpRequest {
  uint32_t process_id = 0;
  uint32_t thread_id = 0;
  uint64_t crashpad_info = 0;
  protocol::ExceptionFields exception = {};
  CONTEXT context = {};
};

class ClientMessageReader {
 public:
  enum class Event {
    kNone,           // the message was taken; more are expected
    kRegistered,     // the connection is a client's registration
    kDumpComplete,   // a whole dump request arrived: TakeDump()
    kRemoteDump,     // a remote dump request arrived: remote_dump()
    kError,          // the connection broke the protocol: error()
  };

  // Reads one datagram. After kError, kDumpComplete or kRemoteDump every
  // further message is an error: a connection carries one request.
  Event OnMessage(const uint8_t* data, size_t size);

  // The dump's thread, exception, memory and annotations; the caller adds
  // the process's id, times and modules.
  ProcessSnapshot TakeDump() { return std::move(dump_); }
  const RemoteDumpRequest& remote_dump() const { return remote_; }
  const std::string& error() const { return error_; }

 private:
  enum class State { kIdle, kRegistered, kInDump, kFinished };

  Event Fail(std::string message);
  Event OnDumpBegin(const uint8_t* payload, size_t size);
  Event OnDumpMemory(const uint8_t* payload, size_t size);
  Event OnDumpAnnotation(const uint8_t* payload, size_t size);
  Event OnRemoteDump(const uint8_t* payload, size_t size);

  State state_ = State::kIdle;
  ProcessSnapshot dump_;
  RemoteDumpRequest remote_;
  size_t extra_bytes_ = 0;
  size_t memory_chunks_ = 0;
  size_t annotation_count_ = 0;
  std::string error_;
};

// The exception fields of the wire form, checked: false when they claim
// more parameters than the record holds.
bool ToExceptionSnapshot(const protocol::ExceptionFields& fields,
                         uint32_t thread_id, const CONTEXT& context,
                         ExceptionSnapshot* exception);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_CLIENT_MESSAGE_READER_H_
