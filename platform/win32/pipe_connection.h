// One connected pipe socket (SOCK_SEQPACKET, one packet per message) and the
// part of a message that the last read could not take.
#ifndef KEST_PLATFORM_WIN32_PIPE_CONNECTION_H_
#define KEST_PLATFORM_WIN32_PIPE_CONNECTION_H_

#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "platform/win32/peer_access.h"
#include "platform/win32/types.h"

namespace kest::win32 {

class PipeConnection {
 public:
  // Takes ownership of the connected socket `fd`, closed with the object.
  PipeConnection(int fd, const PeerCredentials& peer);
  ~PipeConnection();
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  // The process at the other end, as the kernel recorded it.
  const PeerCredentials& peer() const { return peer_; }
  int fd() const { return fd_; }

  // What a receive did: the Win32 result and the bytes it stored.
  struct Received {
    DWORD error;  // 0, ERROR_MORE_DATA, ERROR_BROKEN_PIPE, ...
    DWORD bytes;
  };

  // Receives the next message, or the rest of the last one, into `buffer`:
  // what does not fit is kept for the next receive and gives
  // ERROR_MORE_DATA. Without `wait` it returns ERROR_IO_PENDING at once when
  // nothing has arrived. Receivers hold receive_mu() so that the parts of
  // one message stay in order.
  Received Receive(char* buffer, DWORD size, bool wait)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(receive_mu_);
  absl::Mutex& receive_mu() ABSL_LOCK_RETURNED(receive_mu_) {
    return receive_mu_;
  }

  // Part of a message is kept from the last receive.
  bool HasRemainder() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(receive_mu_) {
    return remainder_offset_ < remainder_.size();
  }

  // Waits until a message, the peer's end or a poke of `wake_fd` arrives,
  // or `deadline` passes; true when `wake_fd` was poked.
  bool AwaitReadable(int wake_fd, absl::Time deadline) const;

  // Sends one message whole; the Win32 error, 0 on success.
  DWORD Send(const char* data, DWORD size) const;

  // Ends the connection for both sides; blocked receives and sends return.
  void Shutdown() const;

  // True when the peer has gone and nothing is left to read.
  bool PeerGone() const;

 private:
  const int fd_;
  const PeerCredentials peer_;
  absl::Mutex receive_mu_;
  std::string remainder_ ABSL_GUARDED_BY(receive_mu_);
  size_t remainder_offset_ ABSL_GUARDED_BY(receive_mu_) = 0;
};

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PIPE_CONNECTION_H_
