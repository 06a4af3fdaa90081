// The kernel object behind a pipe handle: a server instance (listening,
// connected or disconnected) or a client end, with at most one pending
// overlapped read and one pending overlapped connect.
#ifndef KEST_PLATFORM_WIN32_PIPE_END_H_
#define KEST_PLATFORM_WIN32_PIPE_END_H_

#include <sys/types.h>

#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "platform/win32/event_object.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/peer_access.h"
#include "platform/win32/pipe_connection.h"
#include "platform/win32/types.h"

namespace kest::win32 {

class PipeListener;

class PipeEnd : public KernelObject,
                public std::enable_shared_from_this<PipeEnd> {
 public:
  // A client end over its connection to a server instance.
  PipeEnd(std::shared_ptr<PipeConnection> connection, bool can_read,
          bool can_write);
  // A listening server instance of `listener`; `descriptor` holds the
  // self-relative security descriptor's bytes, or is empty for the default.
  PipeEnd(std::shared_ptr<PipeListener> listener, std::string descriptor,
          bool can_read, bool can_write);
  ~PipeEnd() override;

  bool is_server() const { return listener_ != nullptr; }

  // The Win32 calls on this end; each sets the last error.
  BOOL Read(void* buffer, DWORD size, DWORD* bytes_read, OVERLAPPED* overlapped);
  BOOL Write(const void* buffer, DWORD size, DWORD* bytes_written,
             OVERLAPPED* overlapped);
  BOOL Connect(OVERLAPPED* overlapped);
  BOOL Disconnect();
  BOOL OverlappedResult(OVERLAPPED* overlapped, DWORD* bytes, bool wait);
  BOOL Cancel(OVERLAPPED* overlapped);
  // The process at the client or server end; false with the last error.
  bool ClientProcess(pid_t* pid);
  bool ServerProcess(pid_t* pid);

  // What a connecting client found at this instance.
  enum class Offer { kAccepted, kDenied, kBusy };
  // Gives a listening instance that grants `access` to `peer` the accepted
  // socket `fd`, after telling the client so. The socket stays the caller's
  // unless kAccepted.
  Offer OfferClient(int fd, const PeerCredentials& peer, DWORD access);

  void OnHandleClosed() override;

 private:
  class PendingRead;
  enum class State { kListening, kConnected, kDisconnected, kClosed };

  std::shared_ptr<PipeConnection> CurrentConnection(DWORD* error);
  bool DriveRead(PendingRead* read, absl::Time deadline);
  void CompleteReadLocked(DWORD error, DWORD bytes)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void CancelReadLocked(DWORD error) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void CompleteConnectLocked(DWORD error) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Poke() const;
  void DrainPokes() const;
  bool ListeningEnded() const ABSL_SHARED_LOCKS_REQUIRED(mu_) {
    return state_ != State::kListening;
  }

  const std::shared_ptr<PipeListener> listener_;  // null for a client end
  const std::string descriptor_;
  const uid_t owner_uid_;
  const bool can_read_;
  const bool can_write_;
  // An eventfd that wakes a thread driving a pending read to look again.
  const int wake_fd_;

  absl::Mutex mu_;
  State state_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<PipeConnection> connection_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<PendingRead> pending_read_ ABSL_GUARDED_BY(mu_);
  // Set while a driver moves the pending read's data: a cancellation then
  // waits for the driver, which finishes the read with this error if it
  // found nothing.
  bool read_transferring_ ABSL_GUARDED_BY(mu_) = false;
  DWORD read_cancel_error_ ABSL_GUARDED_BY(mu_) = 0;
  OVERLAPPED* pending_connect_ ABSL_GUARDED_BY(mu_) = nullptr;
  std::shared_ptr<EventObject> pending_connect_event_ ABSL_GUARDED_BY(mu_);
};

// The pipe end `handle` names, or null (the last error untouched).
std::shared_ptr<PipeEnd> FindPipe(HANDLE handle);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PIPE_END_H_
