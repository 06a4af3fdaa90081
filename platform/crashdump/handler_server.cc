// The handler's poll loop, its connections and the dump-to-report path.
#include "platform/crashdump/handler_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/crashdump/dump_sender.h"
#include "platform/crashdump/logging.h"
#include "platform/crashdump/minidump_writer.h"
#include "platform/crashdump/module_reader.h"
#include "platform/crashdump/remote_process_reader.h"
#include "platform/win32/utf_conversion.h"

namespace crashpad {
namespace {

using protocol::MessageType;

// Serves crash clients on one thread: Run polls the listening socket together with the connected
// clients, and a message that arrives goes through OnReadable to the connection's reader and then
// to OnEvent. That registers the client or turns a dump into a stored report through AnswerDump
// and StoreDump. A false from OnReadable or OnEvent makes Run close the connection. The connection
// list, the registered count and done_ are shared without a lock, so they belong to the serving
// thread. Listen comes before Run, since the registration ack carries the name it sets.
bool PeerCredentials(int fd, ucred* credentials) {
  socklen_t size = sizeof(*credentials);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, credentials, &size) == 0;
}

void SendAck(int fd, protocol::DumpResult result, const UUID& uuid) {
  protocol::DumpAckPayload ack = {};
  ack.result = static_cast<uint32_t>(result);
  // The memcpy below copies sizeof(UUID) bytes, so a payload field of another size must not
  // compile.
  static_assert(sizeof(ack.report_uuid) == sizeof(UUID));
  std::memcpy(ack.report_uuid, &uuid, sizeof(uuid));
  SendMessage(fd, MessageType::kDumpAck, &ack, sizeof(ack));
}

}  // namespace

bool StoreDump(ProcessSnapshot snapshot, pid_t pid, const HandlerOptions& options,
               CrashReportDatabase* database, UUID* uuid) {
  snapshot.process_id = static_cast<uint32_t>(pid);
  snapshot.dump_time = time(nullptr);
  ReadProcessModules(pid, &snapshot.modules);
  // The handler's own annotations first, then the process's dictionary.
  snapshot.simple_annotations.insert(snapshot.simple_annotations.begin(),
                                     options.annotations.begin(),
                                     options.annotations.end());
  std::string minidump;
  if (!WriteMinidump(snapshot, &minidump)) {
    CRASHDUMP_LOG(Error) << "the dump of process " << pid << " is too large";
    return false;
  }
  if (database->StoreNewReport(minidump, snapshot.dump_time, uuid) !=
      CrashReportDatabase::kNoError) {
    CRASHDUMP_LOG(Error) << "can't store the report of process " << pid;
    return false;
  }
  return true;
}

// Members are set in declaration order, so uploads_ gets options_ and database_ already filled,
// and it is destroyed before the database whose raw pointer it was given.
HandlerServer::HandlerServer(HandlerOptions options,
                             std::unique_ptr<CrashReportDatabase> database)
    : options_(std::move(options)),
      database_(std::move(database)),
      uploads_(database_.get(), options_.url, options_.attachments) {
  if (options_.initial_client_fd >= 0) AddConnection(options_.initial_client_fd, true);
}

HandlerServer::~HandlerServer() {
  for (Connection& connection : connections_) close(connection.fd);
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool HandlerServer::Listen() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    UUID random;
    if (!random.InitializeWithNew()) return false;
    const std::string name = "\\\\.\\pipe\\crashpad_" + std::to_string(getpid()) + "_" +
                             random.ToString().substr(0, 8);
    HandlerAddress address;
    std::optional<std::u16string> wide = kest::win32::Utf8ToWide(name);
    if (!wide || !MakeHandlerAddress(*wide, &address)) return false;
    // Sequenced packets keep message bounds, so one recv yields one message. The listener is
    // non-blocking because Accept loops until no client is waiting; a blocking one would stall the
    // whole service there.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.size) == 0 &&
        listen(fd, 64) == 0) {
      listen_fd_ = fd;
      pipe_name_ = name;
      return true;
    }
    // Saved first because close may change errno. Only a name already in use leads to another
    // draw, eight at most.
    const int error = errno;
    close(fd);
    if (error != EADDRINUSE) return false;
  }
  return false;
}

// Takes ownership of fd, which is either kept in the list or closed here. The uid and pid come
// from the kernel, not from a message, so IsRegistered compares against a pid the client did not
// state itself.
void HandlerServer::AddConnection(int fd, bool initial) {
  ucred credentials = {};
  // Only the handler's own user may talk to it.
  if (!PeerCredentials(fd, &credentials) || credentials.uid != geteuid()) {
    CRASHDUMP_LOG(Warning) << "refused a client of another user";
    close(fd);
    if (initial) done_ = true;
    return;
  }
  Connection& connection = connections_.emplace_back();
  connection.fd = fd;
  connection.pid = credentials.pid;
  connection.initial = initial;
}

void HandlerServer::Accept() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    AddConnection(fd, false);
  }
}

void HandlerServer::Run() {
  std::vector<pollfd> waits;
  while (!done_) {
    // Slot 0 is the listener and slot i the i-th connection in list order. poll skips a negative
    // descriptor, so a listen_fd_ of -1 does no harm here.
    waits.assign(1, pollfd{listen_fd_, POLLIN, 0});
    for (const Connection& connection : connections_) {
      waits.push_back(pollfd{connection.fd, POLLIN, 0});
    }
    if (poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      CRASHDUMP_LOG(Error) << "poll failed: " << std::strerror(errno);
      return;
    }
    auto connection = connections_.begin();
    for (size_t i = 1; i < waits.size(); ++i) {
      // The iterator moves on before Close can erase the current element; erasing from a list
      // leaves the others valid. Hang-ups and errors also set revents, and the recv in OnReadable
      // then tells what happened.
      auto current = connection++;
      if (waits[i].revents != 0 && !OnReadable(*current)) Close(current);
    }
    if (waits[0].revents != 0) Accept();
  }
}

bool HandlerServer::OnReadable(Connection& connection) {
  std::vector<uint8_t> buffer(protocol::kMaxMessageBytes);
  // MSG_TRUNC makes recv return the message's full length even when it was cut to the buffer,
  // which is how the check below notices it. MSG_DONTWAIT is needed since accepted sockets are
  // blocking.
  const ssize_t size =
      recv(connection.fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (size < 0) return errno == EAGAIN || errno == EINTR;
  if (size == 0) return false;  // the client is gone
  if (static_cast<size_t>(size) > buffer.size()) {
    CRASHDUMP_LOG(Warning) << "client " << connection.pid << ": message too large";
    return false;
  }
  return OnEvent(connection,
                 connection.reader.OnMessage(buffer.data(), static_cast<size_t>(size)));
}

bool HandlerServer::OnEvent(Connection& connection, ClientMessageReader::Event event) {
  switch (event) {
    case ClientMessageReader::Event::kNone:
      return true;
    case ClientMessageReader::Event::kRegistered: {
      // Marked and counted before the ack goes out, so that if sending fails, Close takes back the
      // same count.
      connection.registered = true;
      ++registered_;
      std::string ack(sizeof(protocol::RegisterAckPayload), '\0');
      const protocol::RegisterAckPayload payload = {
          static_cast<uint32_t>(getpid()), static_cast<uint32_t>(pipe_name_.size())};
      std::memcpy(ack.data(), &payload, sizeof(payload));
      return SendMessage(connection.fd, MessageType::kRegisterAck, ack.data(), ack.size(),
                         pipe_name_.data(), pipe_name_.size());
    }
    case ClientMessageReader::Event::kDumpComplete:
      AnswerDump(connection, connection.reader.TakeDump(), connection.pid);
      return false;
    case ClientMessageReader::Event::kRemoteDump: {
      const RemoteDumpRequest& request = connection.reader.remote_dump();
      // The process to dump may differ from the client that asks, so its pid comes from the
      // request while the ack goes to this connection.
      const auto pid = static_cast<pid_t>(request.process_id);
      ProcessSnapshot snapshot;
      // Only a process that registered with this handler is dumped.
      if (!IsRegistered(pid) || !SnapshotRemoteProcess(pid, request, &snapshot)) {
        SendAck(connection.fd, protocol::DumpResult::kRefused, UUID());
        return false;
      }
      AnswerDump(connection, std::move(snapshot), pid);
      return false;
    }
    case ClientMessageReader::Event::kError:
      CRASHDUMP_LOG(Warning) << "client " << connection.pid << ": "
                             << connection.reader.error();
      return false;
  }
  return false;
}

void HandlerServer::AnswerDump(Connection& connection, ProcessSnapshot snapshot,
                               pid_t pid) {
  UUID uuid;
  const bool stored = StoreDump(std::move(snapshot), pid, options_, database_.get(), &uuid);
  SendAck(connection.fd, stored ? protocol::DumpResult::kWritten
                                : protocol::DumpResult::kFailed,
          uuid);
  if (stored) {
    CRASHDUMP_LOG(Info) << "stored report " << uuid.ToString() << " of process " << pid;
    // The client has its answer; the upload takes its time elsewhere.
    uploads_.Request();
  }
}

bool HandlerServer::IsRegistered(pid_t pid) const {
  for (const Connection& connection : connections_) {
    if (connection.registered && connection.pid == pid) return true;
  }
  return false;
}

void HandlerServer::Close(std::list<Connection>::iterator connection) {
  // With two registered clients, the first to leave takes the count from 2 to 1 and Run goes on;
  // the second takes it to 0 and ends it. An unregistered client leaves the count alone and ends
  // the loop only if it was the initial one.
  if (connection->registered && --registered_ == 0) done_ = true;
  if (connection->initial && !connection->registered) done_ = true;
  close(connection->fd);
  connections_.erase(connection);
}

}  // namespace crashpad
