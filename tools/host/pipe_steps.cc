// The pipe steps drive the exports as the host does: overlapped connects and
// reads, waited for through the OVERLAPPED's event with the isolate-leaving
// ff_WaitForSingleObject.
#include "tools/host/pipe_steps.h"

#include <unistd.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "tools/host/host_output.h"

namespace kest::host {
namespace {

// Runs either end of a one-exchange conversation over a named pipe. The server creates the pipe,
// waits for a client, reads its message, prints who sent it, answers, and then waits for the
// client to close; the client opens the pipe, writes, reads the answer and closes by returning.
// Both work through PipeSide, which owns the handle and turns overlapped connects and reads into
// waits with a time limit. Its single OVERLAPPED and event are shared by those operations, so one
// must finish before the next begins.
constexpr Dword kErrorBrokenPipe = 109;
constexpr Dword kErrorMoreData = 234;
constexpr Dword kErrorPipeConnected = 535;
constexpr Dword kErrorIoPending = 997;
constexpr Dword kWaitObject0 = 0;
constexpr Dword kGenericReadWrite = 0x80000000u | 0x40000000u;
constexpr Dword kOpenExisting = 3;
constexpr Dword kFlagOverlapped = 0x40000000u;
constexpr Dword kNoSession = 0xFFFFFFFF;
const Handle kInvalidHandle = reinterpret_cast<Handle>(~uintptr_t{0});

// Each byte becomes one UTF-16 unit with no decoding, so pipe names and descriptors have to be
// ASCII.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

std::string SessionText(Dword session) {
  // Session 0 is a real session and prints as "0"; only the all-ones value means that none was
  // found.
  return session == kNoSession ? std::string("(unknown)")
                               : absl::StrCat(session);
}

absl::Status Failure(const std::string& what, Dword error) {
  return absl::InternalError(absl::StrCat(what, " failed with error ", error));
}

// One pipe handle with the event its overlapped operations signal.
class PipeSide {
 public:
  // Takes over the pipe handle, which must already have been checked as valid, and keeps a
  // reference to the table, which has to outlive this object.
  PipeSide(const PipeExports& lib, Handle pipe, int64_t timeout_ms)
      : lib_(lib), pipe_(pipe), timeout_ms_(static_cast<Dword>(timeout_ms)) {
    // Manual reset and initially unsignalled: a completed wait does not clear the event, and the
    // next overlapped operation resets it when it starts.
    overlapped_.event = lib_.ffi_createEventW(nullptr, 1, 0, nullptr);
  }
  // On the client's side this close is what ends the server's last read, so it also has to happen
  // on early returns.
  ~PipeSide() {
    lib_.CloseHandle(overlapped_.event);
    lib_.CloseHandle(pipe_);
  }
  // A copy would close the same two handles a second time.
  PipeSide(const PipeSide&) = delete;
  PipeSide& operator=(const PipeSide&) = delete;

  Handle pipe() const { return pipe_; }

  absl::Status Connect() {
    if (lib_.ffi_ConnectNamedPipe(pipe_, &overlapped_)) return absl::OkStatus();
    const Dword error = lib_.ff_GetLastError();
    // The client may open the pipe between its creation and this call. The connection then already
    // exists, nothing is pending, and waiting on the event would run into the timeout.
    if (error == kErrorPipeConnected) return absl::OkStatus();
    if (error != kErrorIoPending) return Failure("ffi_ConnectNamedPipe", error);
    if (absl::Status waited = Wait("a client"); !waited.ok()) return waited;
    // The event says that the connect finished, not that it succeeded; the completion call tells
    // which.
    if (!lib_.ffi_WaitForOverlappedCompletion(pipe_, &overlapped_)) {
      return Failure("the connect", lib_.ff_GetLastError());
    }
    return absl::OkStatus();
  }

  // The next whole message; *error receives a read's failure, such as the
  // peer's end (ERROR_BROKEN_PIPE).
  absl::Status Read(std::string* message, Dword* error) {
    message->clear();
    // A message longer than the buffer arrives in pieces. One of 600 bytes takes reads of 256, 256
    // and 88, where the first two end with ERROR_MORE_DATA and the last with no error.
    for (;;) {
      char buffer[256];
      Dword count = 0;
      Bool done = lib_.ReadFile(pipe_, buffer, sizeof(buffer), &count, &overlapped_);
      *error = done ? 0 : lib_.GetLastError();
      if (*error == kErrorIoPending) {
        if (absl::Status waited = Wait("a message"); !waited.ok()) return waited;
        // The final 0 asks for no waiting, as the event has already fired. The call supplies the
        // byte count and the real outcome of the pending read.
        done = lib_.GetOverlappedResult(pipe_, &overlapped_, &count, 0);
        *error = done ? 0 : lib_.GetLastError();
      }
      // A failed read still returns OK and leaves its code in *error, so a caller can treat the
      // peer's close as expected. A status that is not OK comes only from a wait that ran out.
      // Pieces read before the failure stay in *message.
      if (*error != 0 && *error != kErrorMoreData) return absl::OkStatus();
      message->append(buffer, count);
      if (*error == 0) return absl::OkStatus();
    }
  }

  absl::Status Write(const std::string& message) {
    Dword written = 0;
    if (!lib_.WriteFile(pipe_, message.data(),
                        static_cast<Dword>(message.size()), &written, nullptr)) {
      return Failure("WriteFile", lib_.GetLastError());
    }
    return absl::OkStatus();
  }

 private:
  absl::Status Wait(const char* what) {
    if (lib_.ff_WaitForSingleObject(overlapped_.event, timeout_ms_) ==
        kWaitObject0) {
      return absl::OkStatus();
    }
    // Cancelling only requests the end of the operation. Waiting for its completion as well
    // matters because a pending read may still write to overlapped_ and to the buffer on Read's
    // stack, which is gone once the caller returns.
    lib_.ffi_CancelIoEx(pipe_, &overlapped_);
    lib_.ffi_WaitForOverlappedCompletion(pipe_, &overlapped_);
    return absl::DeadlineExceededError(
        absl::StrCat("no ", what, " within ", timeout_ms_, " ms"));
  }

  const PipeExports& lib_;
  const Handle pipe_;
  const Dword timeout_ms_;
  Overlapped overlapped_;
};

void PrintOwnView(const PipeExports& lib, const char* side) {
  PrintLine(absl::StrCat("pipe ", side, ": this is process ", getpid(),
                         " in session ",
                         SessionText(lib.ffi_ProcessIdToSessionId(getpid()))));
}

}  // namespace

absl::Status RunPipeServer(const PipeExports& lib, const PipeOptions& options) {
  const std::u16string name = Wide(options.name);
  const std::u16string sddl = Wide(options.sddl);
  Handle pipe = lib.ff_CreateNamedPipe(name.c_str(), sddl.c_str(), true);
  if (pipe == kInvalidHandle) {
    return Failure("ff_CreateNamedPipe", lib.ff_GetLastError());
  }
  // From here the handle belongs to side; the plain pipe variable is used below for queries and
  // must not be closed.
  PipeSide side(lib, pipe, options.timeout_ms);
  PrintLine(absl::StrCat("pipe server: listening on ", options.name,
                         options.sddl.empty()
                             ? std::string(" with the default descriptor")
                             : absl::StrCat(" secured by \"", options.sddl, "\"")));
  if (absl::Status connected = side.Connect(); !connected.ok()) return connected;
  std::string message;
  Dword error = 0;
  if (absl::Status read = side.Read(&message, &error); !read.ok()) return read;
  // A client that closes without sending anything ends up here with ERROR_BROKEN_PIPE, which at
  // this point is a failure.
  if (error != 0) return Failure("reading the client's message", error);
  uint32_t client_pid = 0;
  if (!lib.ff_GetNamedPipeClientProcessId(pipe, &client_pid)) {
    return Failure("ff_GetNamedPipeClientProcessId", lib.ff_GetLastError());
  }
  PrintLine(absl::StrCat(
      "pipe server: received \"", message, "\" from client process ",
      client_pid, " in session ",
      SessionText(lib.ffi_NamedPipeClientSessionId(pipe))));
  PrintOwnView(lib, "server");
  const std::string reply =
      options.message.empty() ? "hello from the server" : options.message;
  if (absl::Status written = side.Write(reply); !written.ok()) return written;
  // The client closes its end once it has the answer.
  if (absl::Status read = side.Read(&message, &error); !read.ok()) return read;
  // The broken pipe is the expected ending. A further message instead would leave error at 0 and
  // is reported as a failure too.
  if (error != kErrorBrokenPipe) {
    return Failure("waiting for the client to close", error);
  }
  // Disconnecting comes before the return, where side's destructor closes the handle.
  lib.DisconnectNamedPipe(pipe);
  PrintLine("pipe server: the client closed the pipe");
  return absl::OkStatus();
}

absl::Status RunPipeClient(const PipeExports& lib, const PipeOptions& options) {
  const std::u16string name = Wide(options.name);
  // The pipe must already exist, as the client does not wait for a server to appear. The
  // overlapped flag lets Read give up after the timeout instead of blocking.
  Handle pipe = lib.ffi_CreateFileW(name.c_str(), kGenericReadWrite, 0, nullptr,
                                    kOpenExisting, kFlagOverlapped, nullptr);
  if (pipe == kInvalidHandle) {
    return Failure(absl::StrCat("opening ", options.name), lib.ff_GetLastError());
  }
  PipeSide side(lib, pipe, options.timeout_ms);
  const std::string message =
      options.message.empty() ? "hello from the client" : options.message;
  if (absl::Status written = side.Write(message); !written.ok()) return written;
  std::string reply;
  Dword error = 0;
  if (absl::Status read = side.Read(&reply, &error); !read.ok()) return read;
  // Unlike in the server's last read, a closed pipe is an error here, because the answer has not
  // arrived.
  if (error != 0) return Failure("reading the server's answer", error);
  uint32_t server_pid = 0;
  if (!lib.ff_GetNamedPipeServerProcessId(pipe, &server_pid)) {
    return Failure("ff_GetNamedPipeServerProcessId", lib.ff_GetLastError());
  }
  PrintLine(absl::StrCat(
      "pipe client: received \"", reply, "\" from server process ", server_pid,
      " in session ", SessionText(lib.ffi_NamedPipeServerSessionId(pipe))));
  PrintOwnView(lib, "client");
  // Returning destroys side and closes the pipe, which lets the server finish its last read.
  return absl::OkStatus();
}

}  // namespace kest::host
