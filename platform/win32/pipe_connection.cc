// Message reads over SOCK_SEQPACKET: a short recv would discard the rest of
// a packet, so a read first peeks at the packet's size and takes a message
// larger than the caller's buffer whole into the remainder.
#include "platform/win32/pipe_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/win32/errno_mapping.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

DWORD ReceiveError(int error_number) {
  if (error_number == ECONNRESET || error_number == EPIPE) {
    return ERROR_BROKEN_PIPE;
  }
  return Win32ErrorFromErrno(error_number);
}

int PollTimeout(absl::Time deadline) {
  if (deadline == absl::InfiniteFuture()) return -1;
  const absl::Duration left = deadline - absl::Now();
  if (left <= absl::ZeroDuration()) return 0;
  return static_cast<int>(
      std::min<int64_t>(absl::ToInt64Milliseconds(absl::Ceil(left, absl::Milliseconds(1))),
                        INT32_MAX));
}

}  // namespace

PipeConnection::PipeConnection(int fd, const PeerCredentials& peer)
    : fd_(fd), peer_(peer) {}

PipeConnection::~PipeConnection() { close(fd_); }

PipeConnection::Received PipeConnection::Receive(char* buffer, DWORD size,
                                                 bool wait) {
  if (remainder_offset_ < remainder_.size()) {
    const size_t left = remainder_.size() - remainder_offset_;
    const DWORD take = static_cast<DWORD>(std::min<size_t>(left, size));
    if (take > 0) std::memcpy(buffer, remainder_.data() + remainder_offset_, take);
    remainder_offset_ += take;
    if (remainder_offset_ < remainder_.size()) return {ERROR_MORE_DATA, take};
    remainder_.clear();
    remainder_offset_ = 0;
    return {ERROR_SUCCESS, take};
  }
  // A waiting receive blocks in the peek: it returns when a message or the
  // end arrives (a shutdown of the connection ends it too).
  const int peek_flags = MSG_PEEK | MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT);
  for (;;) {
    // Every message sent is at least one byte, so a zero size is the end.
    const ssize_t length = recv(fd_, nullptr, 0, peek_flags);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait) continue;
      return {ERROR_IO_PENDING, 0};
    }
    if (length < 0) return {ReceiveError(errno), 0};
    if (length == 0) return {ERROR_BROKEN_PIPE, 0};
    const size_t message_size = static_cast<size_t>(length);
    char* target = buffer;
    if (message_size > size) {
      remainder_.resize(message_size);
      target = remainder_.data();
    }
    const ssize_t count = recv(fd_, target, message_size, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      remainder_.clear();
      return {ReceiveError(errno), 0};
    }
    if (target == buffer) return {ERROR_SUCCESS, static_cast<DWORD>(count)};
    if (size > 0) std::memcpy(buffer, remainder_.data(), size);
    remainder_offset_ = size;
    return {ERROR_MORE_DATA, size};
  }
}

bool PipeConnection::AwaitReadable(int wake_fd, absl::Time deadline) const {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  while (poll(fds, count, PollTimeout(deadline)) < 0 && errno == EINTR) {
  }
  return count == 2 && (fds[1].revents & POLLIN) != 0;
}

DWORD PipeConnection::Send(const char* data, DWORD size) const {
  // A message of no bytes would read as the end of the pipe; nothing to send.
  if (size == 0) return ERROR_SUCCESS;
  for (;;) {
    const ssize_t count = send(fd_, data, size, MSG_NOSIGNAL);
    if (count >= 0) return ERROR_SUCCESS;
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
      return ERROR_BROKEN_PIPE;
    }
    // Larger than the kernel lets one packet be.
    if (errno == EMSGSIZE) return ERROR_NOT_ENOUGH_MEMORY;
    return Win32ErrorFromErrno(errno);
  }
}

void PipeConnection::Shutdown() const { shutdown(fd_, SHUT_RDWR); }

bool PipeConnection::PeerGone() const {
  pollfd fd = {fd_, POLLIN | POLLRDHUP, 0};
  if (poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLHUP | POLLRDHUP)) == 0) {
    return false;
  }
  return recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT) == 0;
}

}  // namespace kest::win32
