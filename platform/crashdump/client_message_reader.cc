// Checks and collects the datagrams of one client connection.
#include "platform/crashdump/client_message_reader.h"

#include <cstring>
#include <utility>

namespace crashpad {
namespace {

using protocol::MessageHeader;
using protocol::MessageType;

// Drives one connection as a state machine: OnMessage checks a datagram's header, then the current
// state decides which message types are allowed and which handler reads the payload. A
// registration, a remote dump request or a dump begin is accepted only in the idle state; a begin
// opens a dump that memory and annotation messages fill until an end message completes it. The
// handlers build up dump_ or remote_, and counters kept across messages bound how much one
// connection can add. A rejection goes through Fail, which finishes the connection.
template <typename T>
T Load(const uint8_t* bytes) {
  T value;
  // Copied rather than read through a cast pointer, since a datagram's bytes need not be aligned
  // for T. The caller must have checked that sizeof(T) bytes are there.
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

bool ToExceptionSnapshot(const protocol::ExceptionFields& fields,
                         uint32_t thread_id, const CONTEXT& context,
                         ExceptionSnapshot* exception) {
  // Has to come before the assign, which reads parameter_count entries out of a fixed array. On
  // false nothing in *exception has been touched.
  if (fields.parameter_count > EXCEPTION_MAXIMUM_PARAMETERS) return false;
  exception->thread_id = thread_id;
  exception->code = fields.code;
  exception->flags = fields.flags;
  exception->address = fields.address;
  exception->parameters.assign(fields.parameters,
                               fields.parameters + fields.parameter_count);
  exception->context = context;
  return true;
}

// Finishes the connection and keeps the text for error(). On a connection that is already finished
// the new text replaces the old one.
ClientMessageReader::Event ClientMessageReader::Fail(std::string message) {
  state_ = State::kFinished;
  error_ = std::move(message);
  return Event::kError;
}

ClientMessageReader::Event ClientMessageReader::OnMessage(const uint8_t* data,
                                                         size_t size) {
  if (state_ == State::kFinished) return Fail("message after the request");
  // The lower bound guarantees a whole header to load and keeps the unsigned subtraction below
  // from wrapping.
  if (size < sizeof(MessageHeader) || size > protocol::kMaxMessageBytes) {
    return Fail("bad message size");
  }
  const auto header = Load<MessageHeader>(data);
  if (header.magic != protocol::kMagic) return Fail("bad magic");
  if (header.version != protocol::kVersion) return Fail("unknown version");
  // The claimed size must equal what arrived, so the handlers can take payload_size as the real
  // length.
  if (header.payload_size != size - sizeof(MessageHeader)) {
    return Fail("payload size does not match the message");
  }
  const uint8_t* payload = data + sizeof(MessageHeader);
  const size_t payload_size = header.payload_size;
  // A number that names no known type matches none of the comparisons below and ends in a Fail.
  const auto type = static_cast<MessageType>(header.type);
  switch (state_) {
    case State::kIdle:
      if (type == MessageType::kRegister) {
        if (payload_size != 0) return Fail("bad registration");
        state_ = State::kRegistered;
        return Event::kRegistered;
      }
      if (type == MessageType::kDumpBegin) return OnDumpBegin(payload, payload_size);
      if (type == MessageType::kRemoteDumpRequest) {
        return OnRemoteDump(payload, payload_size);
      }
      return Fail("unexpected message");
    // A registration carries nothing more: even a valid dump begin is an error here.
    case State::kRegistered:
      return Fail("message on a registration");
    case State::kInDump:
      if (type == MessageType::kDumpMemory) return OnDumpMemory(payload, payload_size);
      if (type == MessageType::kDumpAnnotation) {
        return OnDumpAnnotation(payload, payload_size);
      }
      // Memory and annotations are optional, so an end directly after the begin completes the
      // dump.
      if (type == MessageType::kDumpEnd) {
        if (payload_size != 0) return Fail("bad dump end");
        state_ = State::kFinished;
        return Event::kDumpComplete;
      }
      return Fail("unexpected message in a dump");
    case State::kFinished:
      break;
  }
  return Fail("message after the request");
}

// Starts a dump from one fixed-size payload and adds its single thread, which OnDumpMemory relies
// on when it takes threads.front(). The state moves on only after the checks have passed.
ClientMessageReader::Event ClientMessageReader::OnDumpBegin(const uint8_t* payload,
                                                           size_t size) {
  if (size != sizeof(protocol::DumpBeginPayload)) return Fail("bad dump begin");
  const auto begin = Load<protocol::DumpBeginPayload>(payload);
  if ((begin.flags & ~protocol::kDumpHasException) != 0) {
    return Fail("unknown dump flags");
  }
  dump_ = ProcessSnapshot();
  dump_.has_exception = (begin.flags & protocol::kDumpHasException) != 0;
  // Runs with or without the exception flag, so too high a parameter count fails the begin either
  // way. Without the flag the converted fields are reset just below.
  if (!ToExceptionSnapshot(begin.exception, begin.thread_id, begin.context,
                           &dump_.exception)) {
    return Fail("too many exception parameters");
  }
  if (!dump_.has_exception) dump_.exception = ExceptionSnapshot();
  ThreadSnapshot thread;
  thread.thread_id = begin.thread_id;
  thread.context = begin.context;
  dump_.threads.push_back(std::move(thread));
  state_ = State::kInDump;
  return Event::kNone;
}

ClientMessageReader::Event ClientMessageReader::OnDumpMemory(const uint8_t* payload,
                                                            size_t size) {
  // A chunk must carry at least one byte, hence <=. Failing here first also keeps the subtraction
  // from wrapping.
  if (size <= sizeof(protocol::MemoryPayload) ||
      size - sizeof(protocol::MemoryPayload) > protocol::kMaxChunkBytes) {
    return Fail("bad memory chunk size");
  }
  // Counts stack and extra chunks together, so many tiny chunks are limited by number as well as
  // by bytes.
  if (++memory_chunks_ > protocol::kMaxMemoryChunks) return Fail("too many chunks");
  const auto memory = Load<protocol::MemoryPayload>(payload);
  const uint8_t* bytes = payload + sizeof(protocol::MemoryPayload);
  const size_t count = size - sizeof(protocol::MemoryPayload);
  // Unsigned addition wraps: 4 bytes at UINT64_MAX - 1 give 2, which is below the address.
  if (memory.address + count < memory.address) return Fail("range wraps around");
  if (memory.kind == static_cast<uint32_t>(protocol::MemoryKind::kStack)) {
    ThreadSnapshot& thread = dump_.threads.front();
    // Chunks are never empty, so an empty stack means this is the first one and it sets the base.
    // Later ones must start where the bytes so far end: after 16 bytes at 0x6f80 only 0x6f90 is
    // accepted.
    if (thread.stack.empty()) {
      thread.stack_base = memory.address;
    } else if (memory.address != thread.stack_base + thread.stack.size()) {
      return Fail("stack chunks not contiguous");
    }
    if (thread.stack.size() + count > protocol::kMaxStackBytes) {
      return Fail("stack too large");
    }
    thread.stack.insert(thread.stack.end(), bytes, bytes + count);
    return Event::kNone;
  }
  if (memory.kind != static_cast<uint32_t>(protocol::MemoryKind::kExtra)) {
    return Fail("unknown memory kind");
  }
  // The sum cannot wrap: each chunk is bounded above, and the first excess finishes the
  // connection.
  extra_bytes_ += count;
  if (extra_bytes_ > protocol::kMaxExtraMemoryBytes) return Fail("too much memory");
  std::vector<MemorySnapshot>& extra = dump_.extra_memory;
  // A range is sent in chunks: one that continues the last one extends it.
  if (!extra.empty() &&
      extra.back().base + extra.back().bytes.size() == memory.address) {
    extra.back().bytes.insert(extra.back().bytes.end(), bytes, bytes + count);
  } else {
    // Only the last range is compared, so chunks that touch but arrive out of order stay separate
    // ranges.
    extra.push_back(MemorySnapshot{memory.address,
                                   std::vector<uint8_t>(bytes, bytes + count)});
  }
  return Event::kNone;
}

// The text after the fixed part is the key followed directly by the value, with key_size as the
// only divider. The value may be empty, the key may not.
ClientMessageReader::Event ClientMessageReader::OnDumpAnnotation(
    const uint8_t* payload, size_t size) {
  if (size < sizeof(protocol::AnnotationPayload)) return Fail("bad annotation");
  if (++annotation_count_ > protocol::kMaxAnnotations) {
    return Fail("too many annotations");
  }
  const auto annotation = Load<protocol::AnnotationPayload>(payload);
  const size_t text_size = size - sizeof(protocol::AnnotationPayload);
  // key_size is compared with text_size before it is subtracted from it, or the difference could
  // wrap. One byte of text with a claimed key of 5 stops at that comparison.
  if (annotation.key_size == 0 || annotation.key_size > protocol::kMaxAnnotationKeyBytes ||
      annotation.key_size > text_size ||
      text_size - annotation.key_size > protocol::kMaxAnnotationValueBytes) {
    return Fail("bad annotation size");
  }
  const char* text =
      reinterpret_cast<const char*>(payload + sizeof(protocol::AnnotationPayload));
  // Both lengths are explicit, so the text needs no terminator and a zero byte inside it is kept.
  std::pair<std::string, std::string> pair(
      std::string(text, annotation.key_size),
      std::string(text + annotation.key_size, text_size - annotation.key_size));
  if (annotation.kind == static_cast<uint32_t>(protocol::AnnotationKind::kSimple)) {
    dump_.simple_annotations.push_back(std::move(pair));
  } else if (annotation.kind == static_cast<uint32_t>(protocol::AnnotationKind::kList)) {
    dump_.annotations.push_back(std::move(pair));
  } else {
    return Fail("unknown annotation kind");
  }
  return Event::kNone;
}

ClientMessageReader::Event ClientMessageReader::OnRemoteDump(const uint8_t* payload,
                                                            size_t size) {
  if (size != sizeof(protocol::RemoteDumpPayload)) return Fail("bad remote dump");
  const auto request = Load<protocol::RemoteDumpPayload>(payload);
  // The exception stays in its wire form in remote_, so its count is checked here, before anyone
  // uses it to walk the parameters.
  if (request.exception.parameter_count > EXCEPTION_MAXIMUM_PARAMETERS) {
    return Fail("too many exception parameters");
  }
  remote_.process_id = request.process_id;
  remote_.thread_id = request.thread_id;
  remote_.crashpad_info = request.crashpad_info;
  remote_.exception = request.exception;
  remote_.context = request.context;
  state_ = State::kFinished;
  return Event::kRemoteDump;
}

}  // namespace crashpad
