// Spawning the handler process and the registration handshake.
#include "platform/crashdump/handler_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/crashdump/dump_sender.h"
#include "platform/crashdump/handler_protocol.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/utf_conversion.h"

// Turns the client's settings into a command line, starts the handler with one end of a socket
// pair and registers over the other end. For a new handler the functions run in that order:
// BuildHandlerArguments fills the list, LaunchHandler adds the descriptor argument and returns the
// connection, and RegisterWithHandler trades one message each way on it for the pipe name and
// process id. The child gets this process's environment through `environ`.
extern char** environ;

namespace crashpad {
namespace {

// The first number after the standard streams. The spawn actions and the --initial-client-fd
// argument both use it, so they can't disagree.
constexpr int kHandlerClientFd = 3;
// A handler that does not acknowledge a registration in this time is taken
// as failed.
constexpr int kAcknowledgementTimeoutMs = 10 * 1000;

std::optional<std::string> Utf8Path(const base::FilePath& path) {
  return kest::win32::WideToUtf8(path.value());
}

}  // namespace

// The list is cleared first and may be left partly filled on failure. The handler splits an
// annotation at its first '=', so a value may contain '=' but a key must not.
bool BuildHandlerArguments(const base::FilePath& database,
                           const base::FilePath& metrics_dir, const std::string& url,
                           const std::map<std::string, std::string>& annotations,
                           const std::vector<std::string>& arguments,
                           const std::vector<base::FilePath>& attachments,
                           std::vector<std::string>* command_line) {
  command_line->clear();
  std::optional<std::string> database_text = Utf8Path(database);
  if (!database_text) return false;
  command_line->push_back("--database=" + *database_text);
  if (!metrics_dir.empty()) {
    std::optional<std::string> metrics_text = Utf8Path(metrics_dir);
    if (!metrics_text) return false;
    command_line->push_back("--metrics-dir=" + *metrics_text);
  }
  if (!url.empty()) command_line->push_back("--url=" + url);
  for (const auto& [key, value] : annotations) {
    command_line->push_back("--annotation=" + key + "=" + value);
  }
  command_line->insert(command_line->end(), arguments.begin(), arguments.end());
  for (const base::FilePath& attachment : attachments) {
    std::optional<std::string> attachment_text = Utf8Path(attachment);
    if (!attachment_text) return false;
    command_line->push_back("--attachment=" + *attachment_text);
  }
  return true;
}

// On success the caller owns `*fd` and has the child's id in `*pid`. On failure both ends are
// closed and `*fd` is untouched.
bool LaunchHandler(const base::FilePath& handler,
                   const std::vector<std::string>& command_line, pid_t* pid, int* fd) {
  std::optional<std::string> program = kest::win32::ToPosixPath(handler.value().c_str());
  if (!program) return false;
  int ends[2];
  // Close-on-exec on both ends keeps them out of other programs this process may start.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  // dup2 onto the same number would keep close-on-exec: move it first.
  if (ends[1] == kHandlerClientFd) {
    // Picks the lowest free descriptor from 4 up. If that fails, ends[1] becomes -1 and the spawn
    // below is replaced by EBADF.
    const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kHandlerClientFd + 1);
    close(ends[1]);
    ends[1] = moved;
  }
  std::vector<std::string> strings = {*program};
  strings.insert(strings.end(), command_line.begin(), command_line.end());
  strings.push_back("--initial-client-fd=" + std::to_string(kHandlerClientFd));
  std::vector<char*> argv;
  // argv points into `strings`, so that vector must be complete before this loop and stay
  // unchanged until the spawn.
  for (std::string& text : strings) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 has no close-on-exec flag and survives the exec. It must come before the
  // closefrom, which may close the original.
  posix_spawn_file_actions_adddup2(&actions, ends[1], kHandlerClientFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kHandlerClientFd + 1);
  const int result =
      ends[1] < 0 ? EBADF
                  : posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy by now. Keeping this one open would hide the handler's exit, as the
  // connection would never report a hang-up.
  if (ends[1] >= 0) close(ends[1]);
  if (result != 0) {
    close(ends[0]);
    return false;
  }
  *fd = ends[0];
  return true;
}

bool RegisterWithHandler(int fd, std::u16string* pipe_name, pid_t* handler_pid) {
  if (!SendMessage(fd, protocol::MessageType::kRegister, nullptr, 0)) return false;
  pollfd wait = {fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&wait, 1, kAcknowledgementTimeoutMs)) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return false;
  // The spare byte exposes an overlong name: a 300-byte name arrives as 257 bytes and is refused,
  // instead of being cut to a valid-looking 256.
  uint8_t answer[sizeof(protocol::MessageHeader) + sizeof(protocol::RegisterAckPayload) +
                 protocol::kMaxPipeNameBytes + 1];
  ssize_t received;
  while ((received = recv(fd, answer, sizeof(answer), 0)) < 0 && errno == EINTR) {
  }
  constexpr size_t kFixed =
      sizeof(protocol::MessageHeader) + sizeof(protocol::RegisterAckPayload);
  if (received < static_cast<ssize_t>(kFixed)) return false;
  protocol::MessageHeader header;
  protocol::RegisterAckPayload ack;
  std::memcpy(&header, answer, sizeof(header));
  std::memcpy(&ack, answer + sizeof(header), sizeof(ack));
  const size_t name_size = static_cast<size_t>(received) - kFixed;
  // The three sizes must agree: a 30-byte name makes a 50-byte datagram with payload_size 38 and
  // pipe_name_size 30.
  if (header.magic != protocol::kMagic || header.version != protocol::kVersion ||
      header.type != static_cast<uint16_t>(protocol::MessageType::kRegisterAck) ||
      header.payload_size != received - sizeof(header) || ack.pipe_name_size != name_size ||
      name_size == 0 || name_size > protocol::kMaxPipeNameBytes) {
    return false;
  }
  std::optional<std::u16string> name = kest::win32::Utf8ToWide(
      std::string_view(reinterpret_cast<const char*>(answer + kFixed), name_size));
  // The outputs are set only after every check has passed, so a failed registration leaves them as
  // they were.
  if (!name) return false;
  *pipe_name = std::move(*name);
  *handler_pid = static_cast<pid_t>(ack.handler_pid);
  return true;
}

}  // namespace crashpad
