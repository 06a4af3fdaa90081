// Pipe ends: message reads and writes, connects, disconnects and the
// overlapped forms, which complete on the thread that waits for them.
#include "platform/win32/pipe_end.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/overlapped_status.h"
#include "platform/win32/pipe_listener.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// Records the error even on success, and maps everything but ERROR_SUCCESS to FALSE. A partial
// read therefore returns FALSE with ERROR_MORE_DATA although its bytes were stored, and a started
// overlapped call returns FALSE with ERROR_IO_PENDING.
BOOL Result(DWORD error) {
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace

// An overlapped read waiting for a message; the waiter drives it.
class PipeEnd::PendingRead : public PendingIo {
 public:
  PendingRead(std::weak_ptr<PipeEnd> pipe,
              std::shared_ptr<PipeConnection> connection,
              OVERLAPPED* overlapped, char* buffer, DWORD size,
              std::shared_ptr<EventObject> event)
      : connection(std::move(connection)),
        overlapped(overlapped),
        buffer(buffer),
        size(size),
        event(std::move(event)),
        pipe_(std::move(pipe)) {}

  // False means only that another thread is driving this connection. True does not promise
  // completion: the deadline may have passed first. The locked pointer keeps the pipe alive for
  // the length of the call.
  bool TryDrive(absl::Time deadline) override {
    std::shared_ptr<PipeEnd> pipe = pipe_.lock();
    return pipe == nullptr || pipe->DriveRead(this, deadline);
  }

  // Fixed when the read starts, so a read begun on one client can never take a message from the
  // next client of the same instance.
  const std::shared_ptr<PipeConnection> connection;
  OVERLAPPED* const overlapped;
  // The caller's memory, written by whichever thread drives the read, so it has to stay valid
  // until the operation completes.
  char* const buffer;
  const DWORD size;
  const std::shared_ptr<EventObject> event;

 private:
  // Weak: the operation must not keep a closed pipe alive.
  const std::weak_ptr<PipeEnd> pipe_;
};

PipeEnd::PipeEnd(std::shared_ptr<PipeConnection> connection, bool can_read,
                 bool can_write)
    : KernelObject(ObjectKind::kPipe),
      owner_uid_(geteuid()),
      can_read_(can_read),
      can_write_(can_write),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      state_(State::kConnected),
      connection_(std::move(connection)) {}

// The instance listens from construction, so a client can be accepted before the first Connect
// call.
PipeEnd::PipeEnd(std::shared_ptr<PipeListener> listener,
                 std::string descriptor, bool can_read, bool can_write)
    : KernelObject(ObjectKind::kPipe),
      listener_(std::move(listener)),
      descriptor_(std::move(descriptor)),
      owner_uid_(geteuid()),
      can_read_(can_read),
      can_write_(can_write),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      state_(State::kListening) {}

PipeEnd::~PipeEnd() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

void PipeEnd::OnHandleClosed() {
  {
    absl::MutexLock lock(&mu_);
    // Leaving kListening also releases a thread blocked in Connect, which then reports
    // ERROR_PIPE_NOT_CONNECTED.
    state_ = State::kClosed;
    if (connection_ != nullptr) connection_->Shutdown();
    connection_ = nullptr;
    CancelReadLocked(ERROR_OPERATION_ABORTED);
    CompleteConnectLocked(ERROR_OPERATION_ABORTED);
  }
  // Runs after mu_ is released, so this end does not hold its own lock while inside the listener.
  if (listener_ != nullptr) listener_->RemoveInstance(this);
}

// Hands out a shared reference so that callers can block on the socket without mu_. If the pipe is
// disconnected meanwhile, Shutdown ends their call, and the descriptor stays open until the last
// of them lets go.
std::shared_ptr<PipeConnection> PipeEnd::CurrentConnection(DWORD* error) {
  absl::MutexLock lock(&mu_);
  switch (state_) {
    case State::kConnected:
      *error = ERROR_SUCCESS;
      return connection_;
    case State::kListening:
      *error = ERROR_PIPE_LISTENING;
      return nullptr;
    case State::kDisconnected:
      *error = ERROR_PIPE_NOT_CONNECTED;
      return nullptr;
    case State::kClosed:
      break;
  }
  *error = ERROR_INVALID_HANDLE;
  return nullptr;
}

BOOL PipeEnd::Read(void* buffer, DWORD size, DWORD* bytes_read,
                   OVERLAPPED* overlapped) {
  if ((buffer == nullptr && size > 0) ||
      (bytes_read == nullptr && overlapped == nullptr)) {
    return Result(ERROR_INVALID_PARAMETER);
  }
  if (!can_read_) return Result(ERROR_ACCESS_DENIED);
  if (bytes_read != nullptr) *bytes_read = 0;
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<PipeConnection> connection = CurrentConnection(&error);
  if (connection == nullptr) return Result(error);
  char* const bytes = static_cast<char*>(buffer);
  if (overlapped == nullptr) {
    // Held for the whole blocking receive, which keeps the parts of a message in order. Drivers of
    // overlapped reads fail their TryLock in the meantime. mu_ stays free, so Disconnect and
    // closing can still get in.
    absl::MutexLock lock(&connection->receive_mu());
    const PipeConnection::Received received =
        connection->Receive(bytes, size, /*wait=*/true);
    *bytes_read = received.bytes;
    return Result(received.error);
  }
  bool event_valid = false;
  std::shared_ptr<EventObject> event = OverlappedEvent(overlapped, &event_valid);
  if (!event_valid) return FALSE;
  auto read = std::make_shared<PendingRead>(weak_from_this(), connection,
                                            overlapped, bytes, size, event);
  {
    // The check and the store share one lock scope, so two threads cannot both claim the single
    // read slot.
    absl::MutexLock lock(&mu_);
    if (pending_read_ != nullptr) return Result(ERROR_NOT_SUPPORTED);
    StartOverlapped(overlapped, event.get());
    pending_read_ = read;
  }
  // Whatever has arrived already completes the read now.
  read->TryDrive(absl::Now());
  {
    absl::MutexLock lock(&mu_);
    // An emptied slot means the status in the OVERLAPPED is final. For a 10-byte message and a
    // 4-byte buffer, the call reports 4 bytes and ERROR_MORE_DATA here instead of
    // ERROR_IO_PENDING. Holding `read` keeps its address from being reused, so the pointer
    // comparison is reliable.
    if (pending_read_ != read) {
      if (bytes_read != nullptr) {
        *bytes_read = static_cast<DWORD>(overlapped->InternalHigh);
      }
      return Result(ErrorFromStatus(overlapped->Internal));
    }
  }
  if (event != nullptr) event->BindPendingIo(read);
  return Result(ERROR_IO_PENDING);
}

// Makes at least one receive attempt while the read is still pending, then repeats until it
// completes or the deadline passes. The lock order is receive_mu() first, then mu_ in short scopes
// that never cover the poll or the receive.
bool PipeEnd::DriveRead(PendingRead* read, absl::Time deadline) {
  PipeConnection& connection = *read->connection;
  // Must not block: the holder may be in a synchronous read that waits without limit.
  if (!connection.receive_mu().TryLock()) return false;
  // A waiter that may block looks at the socket first: poll returns at once
  // when a message is there, and saves a receive that would find nothing.
  bool look_first = absl::Now() < deadline && !connection.HasRemainder();
  for (;;) {
    // Poll cannot see a kept remainder, which is in memory and not in the socket, so the first
    // round skips the wait when there is one. Later rounds do wait, because the receive before
    // them found nothing.
    if (look_first && connection.AwaitReadable(wake_fd_, deadline)) {
      DrainPokes();
    }
    look_first = true;
    {
      absl::MutexLock lock(&mu_);
      // The read may have been cancelled while this thread was in poll without mu_; its buffer may
      // then no longer be touched. Setting the flag under the same lock leaves a cancellation two
      // outcomes: it finishes the read before this point, or it sees the transfer and defers.
      if (pending_read_.get() != read) break;
      read_transferring_ = true;
    }
    const PipeConnection::Received received =
        connection.Receive(read->buffer, read->size, /*wait=*/false);
    {
      absl::MutexLock lock(&mu_);
      read_transferring_ = false;
      // A received message or a connection error wins over a cancellation that came during the
      // transfer, so data already taken from the socket is not lost.
      if (received.error != ERROR_IO_PENDING) {
        CompleteReadLocked(received.error, received.bytes);
        break;
      }
      if (read_cancel_error_ != ERROR_SUCCESS) {
        CompleteReadLocked(read_cancel_error_, 0);
        break;
      }
    }
    if (absl::Now() >= deadline) break;
  }
  connection.receive_mu().Unlock();
  return true;
}

// Needs a pending read. Slot and status change under one hold of mu_, so a thread that finds the
// slot empty also finds the final status. Resetting the cancel error keeps it from ending the next
// read.
void PipeEnd::CompleteReadLocked(DWORD error, DWORD bytes) {
  std::shared_ptr<PendingRead> read = std::move(pending_read_);
  pending_read_ = nullptr;
  read_cancel_error_ = ERROR_SUCCESS;
  if (read->event != nullptr) read->event->UnbindPendingIo(read.get());
  FinishOverlapped(read->overlapped, read->event.get(), error, bytes);
}

// During a transfer the error is only noted, since completing now would let the caller reuse a
// buffer that is still being written. Otherwise the read ends here, and the poke gets a driver out
// of poll to notice that its read is gone.
void PipeEnd::CancelReadLocked(DWORD error) {
  if (pending_read_ == nullptr) return;
  if (read_transferring_) {
    read_cancel_error_ = error;
  } else {
    CompleteReadLocked(error, 0);
  }
  Poke();
}

// Does nothing without a pending overlapped connect, so callers need not check. It leaves state_
// to them.
void PipeEnd::CompleteConnectLocked(DWORD error) {
  if (pending_connect_ == nullptr) return;
  FinishOverlapped(pending_connect_, pending_connect_event_.get(), error, 0);
  pending_connect_ = nullptr;
  pending_connect_event_ = nullptr;
}

// The eventfd counter keeps the poke until it is drained, so one sent just before a driver enters
// poll still wakes it.
void PipeEnd::Poke() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof(one));
}

// One read resets the counter however many pokes came: after three it yields 3 and leaves 0.
// Otherwise poll would keep returning at once. Drivers drain before they check the slot, so a
// cancellation poked earlier is still seen.
void PipeEnd::DrainPokes() const {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(wake_fd_, &count, sizeof(count));
}

BOOL PipeEnd::Write(const void* buffer, DWORD size, DWORD* bytes_written,
                    OVERLAPPED* overlapped) {
  if ((buffer == nullptr && size > 0) ||
      (bytes_written == nullptr && overlapped == nullptr)) {
    return Result(ERROR_INVALID_PARAMETER);
  }
  if (!can_write_) return Result(ERROR_ACCESS_DENIED);
  if (bytes_written != nullptr) *bytes_written = 0;
  bool event_valid = true;
  std::shared_ptr<EventObject> event;
  if (overlapped != nullptr) {
    // Resolved before anything is sent, so an unusable event fails the call with no message
    // delivered.
    event = OverlappedEvent(overlapped, &event_valid);
    if (!event_valid) return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<PipeConnection> connection = CurrentConnection(&error);
  if (connection == nullptr) return Result(error);
  // Writes complete at once: the message is in the socket when send returns.
  error = connection->Send(static_cast<const char*>(buffer), size);
  // A message goes out whole or not at all, so the count is either `size` or 0.
  const DWORD sent = error == ERROR_SUCCESS ? size : 0;
  if (bytes_written != nullptr) *bytes_written = sent;
  if (overlapped != nullptr) {
    FinishOverlapped(overlapped, event.get(), error, sent);
  }
  return Result(error);
}

BOOL PipeEnd::Connect(OVERLAPPED* overlapped) {
  if (!is_server()) return Result(ERROR_INVALID_FUNCTION);
  std::shared_ptr<EventObject> event;
  if (overlapped != nullptr) {
    bool event_valid = false;
    event = OverlappedEvent(overlapped, &event_valid);
    if (!event_valid) return FALSE;
  }
  absl::MutexLock lock(&mu_);
  if (state_ == State::kConnected) {
    return Result(connection_->PeerGone() ? ERROR_NO_DATA
                                          : ERROR_PIPE_CONNECTED);
  }
  if (state_ == State::kClosed) return Result(ERROR_INVALID_HANDLE);
  if (pending_connect_ != nullptr) return Result(ERROR_PIPE_LISTENING);
  // Makes a disconnected instance available again, as OfferClient accepts only in this state.
  state_ = State::kListening;
  if (overlapped == nullptr) {
    // Await releases mu_ while it blocks, which lets OfferClient, Disconnect or closing change the
    // state.
    mu_.Await(absl::Condition(this, &PipeEnd::ListeningEnded));
    return Result(state_ == State::kConnected ? ERROR_SUCCESS
                                              : ERROR_PIPE_NOT_CONNECTED);
  }
  StartOverlapped(overlapped, event.get());
  pending_connect_ = overlapped;
  pending_connect_event_ = std::move(event);
  return Result(ERROR_IO_PENDING);
}

// Holds mu_ from the state check to the switch to kConnected, so two clients cannot be given the
// same instance. The socket has no owner here until the PipeConnection is built, so each earlier
// return leaves it open for the caller.
PipeEnd::Offer PipeEnd::OfferClient(int fd, const PeerCredentials& peer,
                                    DWORD access) {
  absl::MutexLock lock(&mu_);
  if (state_ != State::kListening) return Offer::kBusy;
  if (!PeerIsGranted(descriptor_.empty() ? nullptr : descriptor_.data(),
                     owner_uid_, peer, access)) {
    return Offer::kDenied;
  }
  // The verdict goes first, so the client reads it before any message.
  if (!SendVerdict(fd, ERROR_SUCCESS)) return Offer::kBusy;
  connection_ = std::make_shared<PipeConnection>(fd, peer);
  state_ = State::kConnected;
  CompleteConnectLocked(ERROR_SUCCESS);
  return Offer::kAccepted;
}

// Also ends a listen in progress: an overlapped connect completes with ERROR_PIPE_NOT_CONNECTED,
// and a blocked one returns the same error. The socket is shut down and not closed here, because
// other threads may still be using the connection.
BOOL PipeEnd::Disconnect() {
  if (!is_server()) return Result(ERROR_INVALID_FUNCTION);
  absl::MutexLock lock(&mu_);
  if (state_ == State::kClosed) return Result(ERROR_INVALID_HANDLE);
  if (connection_ != nullptr) connection_->Shutdown();
  connection_ = nullptr;
  CancelReadLocked(ERROR_BROKEN_PIPE);
  CompleteConnectLocked(ERROR_PIPE_NOT_CONNECTED);
  state_ = State::kDisconnected;
  return Result(ERROR_SUCCESS);
}

// First waits for a matching connect or drives a matching read, then judges the outcome afresh
// under mu_. `bytes` is written only once the operation has completed.
BOOL PipeEnd::OverlappedResult(OVERLAPPED* overlapped, DWORD* bytes,
                               bool wait) {
  std::shared_ptr<PendingRead> read;
  {
    absl::MutexLock lock(&mu_);
    if (pending_read_ != nullptr && pending_read_->overlapped == overlapped) {
      read = pending_read_;
    }
    if (wait && pending_connect_ == overlapped) {
      // Await evaluates the condition with mu_ held.
      struct ConnectDone {
        bool operator()() const ABSL_NO_THREAD_SAFETY_ANALYSIS {
          return pipe->pending_connect_ != mine;
        }
        PipeEnd* pipe;
        OVERLAPPED* mine;
      } done{this, overlapped};
      mu_.Await(absl::Condition(&done));
    }
  }
  if (read != nullptr) {
    const absl::Time deadline = wait ? absl::InfiniteFuture() : absl::Now();
    // With an infinite deadline, true means that the read has completed or the pipe is gone.
    // Without `wait`, a single attempt is made and the check below decides.
    while (!read->TryDrive(deadline)) {
      if (!wait) break;
      // Another thread drives it: wait for its completion a little, then
      // offer to drive again in case that thread gave up.
      struct ReadDone {
        bool operator()() const ABSL_NO_THREAD_SAFETY_ANALYSIS {
          return pipe->pending_read_.get() != mine;
        }
        PipeEnd* pipe;
        PendingRead* mine;
      } done{this, read.get()};
      absl::MutexLock lock(&mu_);
      // A driver that gives up leaves the slot unchanged, so the condition alone would not wake
      // this thread. If that driver's deadline expires, the timeout lets this one try to take over
      // about 2 ms later.
      mu_.AwaitWithTimeout(absl::Condition(&done), absl::Milliseconds(2));
    }
  }
  absl::MutexLock lock(&mu_);
  if (pending_read_ == read && read != nullptr) {
    return Result(ERROR_IO_INCOMPLETE);
  }
  if (pending_connect_ == overlapped ||
      overlapped->Internal == kStatusPending) {
    return Result(ERROR_IO_INCOMPLETE);
  }
  *bytes = static_cast<DWORD>(overlapped->InternalHigh);
  return Result(ErrorFromStatus(overlapped->Internal));
}

// A null `overlapped` matches both the pending read and the pending connect. Success means that a
// match was found: a read in the middle of a transfer may still complete with its data.
BOOL PipeEnd::Cancel(OVERLAPPED* overlapped) {
  absl::MutexLock lock(&mu_);
  bool found = false;
  if (pending_read_ != nullptr &&
      (overlapped == nullptr || pending_read_->overlapped == overlapped)) {
    CancelReadLocked(ERROR_OPERATION_ABORTED);
    found = true;
  }
  if (pending_connect_ != nullptr &&
      (overlapped == nullptr || pending_connect_ == overlapped)) {
    CompleteConnectLocked(ERROR_OPERATION_ABORTED);
    found = true;
  }
  return Result(found ? ERROR_SUCCESS : ERROR_NOT_FOUND);
}

bool PipeEnd::ClientProcess(pid_t* pid) {
  if (!is_server()) {
    *pid = getpid();
    return true;
  }
  absl::MutexLock lock(&mu_);
  if (connection_ == nullptr) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return false;
  }
  *pid = connection_->peer().pid;
  return true;
}

bool PipeEnd::ServerProcess(pid_t* pid) {
  if (is_server()) {
    *pid = getpid();
    return true;
  }
  absl::MutexLock lock(&mu_);
  if (connection_ == nullptr) {
    // Disconnect refuses client ends, so a client loses its connection only when its handle is
    // closed, hence the invalid-handle error.
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  *pid = connection_->peer().pid;
  return true;
}

// The returned reference keeps the object alive through a call even if the handle is closed
// meanwhile; the call then meets kClosed.
std::shared_ptr<PipeEnd> FindPipe(HANDLE handle) {
  return std::dynamic_pointer_cast<PipeEnd>(
      handle_table_internal::LookupObject(handle));
}

}  // namespace kest::win32
