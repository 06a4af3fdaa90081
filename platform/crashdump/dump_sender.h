// Sending a dump request of this process to its handler, from a crash signal
// handler as well as from a normal thread: everything it uses is prepared in
// advance and it makes only async-signal-safe calls.
#ifndef KEST_PLATFORM_CRASHDUMP_DUMP_SENDER_H_
#define KEST_PLATFORM_CRASHDUMP_DUMP_SENDER_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "platform/crashdump/handler_protocol.h"

namespace crashpad {

// A handler's socket address, made from its pipe name ahead of any crash.
struct HandlerAddress {
  sockaddr_un address = {};
  socklen_t size = 0;
};

// The address of the pipe `pipe_name` ("\\.\pipe\..."); false when the name
// is not a valid pipe name.
bool MakeHandlerAddress(const std::u16string& pipe_name, HandlerAddress* address);

// A connected SEQPACKET socket to `address`, or -1. Async-signal-safe.
int ConnectToHandler(const HandlerAddress& address);

// Sends one message of `header` type with the payload parts; false when the
// socket fails. An unreadable part is EFAULT and nothing is sent.
// Async-signal-safe.
bool SendMessage(int fd, protocol::MessageType type, const void* part1, size_t size1,
                 const void* part2 = nullptr, size_t size2 = 0,
                 const void* part3 = nullptr, size_t size3 = 0, int* error = nullptr);

// Sends `begin`, the stack from `begin.context.Rsp` (below it the red zone)
// upwards until unreadable memory or the stack limit, this process's extra
// memory ranges (unreadable pages left out) and its annotations, then waits
// for the handler's answer. kFailed when the handler cannot be reached or
// does not answer in time. Async-signal-safe.
protocol::DumpResult SendDumpRequest(const HandlerAddress& address,
                                     const protocol::DumpBeginPayload& begin);

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_DUMP_SENDER_H_
