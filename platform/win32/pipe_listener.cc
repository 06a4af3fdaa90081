// Accepting pipe clients. A client sends the access it asks for in its
// first packet and waits for the verdict packet; the listener answers from
// its own thread, so a client gets its answer whatever the server is doing,
// as on the platform, where an instance takes a client before
// ConnectNamedPipe is called.
#include "platform/win32/pipe_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/errno_mapping.h"
#include "platform/win32/namedpipeapi.h"
#include "platform/win32/pipe_end.h"
#include "platform/win32/winerror.h"

namespace kest::win32 {
namespace {

// A client that connects and says nothing is dropped after this long, so it
// cannot hold up the clients behind it for more.
constexpr int kGreetingTimeoutMs = 1000;
// How long a client waits for the verdict before it counts the pipe busy.
constexpr int kVerdictTimeoutMs = 5000;

bool WaitReadable(int fd, int timeout_ms) {
  pollfd entry = {fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&entry, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

bool SendWord(int fd, DWORD value) {
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  ssize_t sent;
  while ((sent = send(fd, bytes, sizeof(bytes), MSG_NOSIGNAL | MSG_DONTWAIT)) <
             0 &&
         errno == EINTR) {
  }
  return sent == sizeof(bytes);
}

// One packet of exactly four bytes (little-endian); false for anything else.
bool ReceiveWord(int fd, int timeout_ms, DWORD* value) {
  if (!WaitReadable(fd, timeout_ms)) return false;
  unsigned char bytes[4];
  ssize_t got;
  while ((got = recv(fd, bytes, sizeof(bytes), MSG_TRUNC | MSG_DONTWAIT)) < 0 &&
         errno == EINTR) {
  }
  if (got != sizeof(bytes)) return false;
  *value = 0;
  for (int i = 0; i < 4; ++i) *value |= static_cast<DWORD>(bytes[i]) << (8 * i);
  return true;
}

}  // namespace

bool SendAccessRequest(int fd, DWORD desired_access) {
  return SendWord(fd, desired_access);
}

bool SendVerdict(int fd, DWORD error) { return SendWord(fd, error); }

DWORD ReceiveVerdict(int fd) {
  DWORD verdict = ERROR_PIPE_BUSY;
  return ReceiveWord(fd, kVerdictTimeoutMs, &verdict) ? verdict
                                                      : ERROR_PIPE_BUSY;
}

PipeListener::Shared::~Shared() { close(fd); }

PipeListener::PipeListener(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), thread_(&PipeListener::Serve, shared_) {}

std::shared_ptr<PipeListener> PipeListener::Start(const std::string& address) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  sockaddr_un name = {};
  name.sun_family = AF_UNIX;
  const size_t length = std::min(address.size(), sizeof(name.sun_path));
  std::memcpy(name.sun_path, address.data(), length);
  const socklen_t name_size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  if (bind(fd, reinterpret_cast<sockaddr*>(&name), name_size) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    close(fd);
    SetLastError(error == EADDRINUSE ? ERROR_ACCESS_DENIED
                                     : Win32ErrorFromErrno(error));
    return nullptr;
  }
  return std::shared_ptr<PipeListener>(
      new PipeListener(std::make_shared<Shared>(fd)));
}

PipeListener::~PipeListener() {
  shared_->closing.store(true);
  shutdown(shared_->fd, SHUT_RDWR);
  // The last instance can go away on the accepting thread itself; it then
  // finishes on its own once this returns.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool PipeListener::AddInstance(const std::shared_ptr<PipeEnd>& instance,
                               DWORD max_instances) {
  absl::MutexLock lock(&shared_->mu);
  std::vector<std::weak_ptr<PipeEnd>>& instances = shared_->instances;
  if (instances.empty()) shared_->max_instances = max_instances;
  if (shared_->max_instances != PIPE_UNLIMITED_INSTANCES &&
      instances.size() >= shared_->max_instances) {
    SetLastError(ERROR_PIPE_BUSY);
    return false;
  }
  instances.push_back(instance);
  return true;
}

void PipeListener::RemoveInstance(const PipeEnd* instance) {
  absl::MutexLock lock(&shared_->mu);
  std::vector<std::weak_ptr<PipeEnd>>& instances = shared_->instances;
  instances.erase(
      std::remove_if(instances.begin(), instances.end(),
                     [instance](const std::weak_ptr<PipeEnd>& entry) {
                       std::shared_ptr<PipeEnd> alive = entry.lock();
                       return alive == nullptr || alive.get() == instance;
                     }),
      instances.end());
}

size_t PipeListener::InstanceCount() {
  absl::MutexLock lock(&shared_->mu);
  return shared_->instances.size();
}

void PipeListener::Serve(std::shared_ptr<Shared> shared) {
  while (!shared->closing.load()) {
    const int client = accept4(shared->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (shared->closing.load()) break;
      // Out of descriptors: wait for a client's packet instead of spinning.
      if (errno == EMFILE || errno == ENFILE) WaitReadable(shared->fd, 100);
      continue;
    }
    Greet(*shared, client);
  }
}

void PipeListener::Greet(Shared& shared, int fd) {
  DWORD access = 0;
  ucred credentials = {};
  socklen_t credentials_size = sizeof(credentials);
  if (!ReceiveWord(fd, kGreetingTimeoutMs, &access) ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials,
                 &credentials_size) != 0) {
    close(fd);
    return;
  }
  const PeerCredentials peer = {credentials.pid, credentials.uid,
                                credentials.gid};
  // Instances are released after the lock: the last one may end the set.
  std::vector<std::shared_ptr<PipeEnd>> instances;
  DWORD verdict = ERROR_PIPE_BUSY;
  {
    absl::MutexLock lock(&shared.mu);
    for (const std::weak_ptr<PipeEnd>& entry : shared.instances) {
      std::shared_ptr<PipeEnd> instance = entry.lock();
      if (instance == nullptr) continue;
      instances.push_back(instance);
      const PipeEnd::Offer offer = instance->OfferClient(fd, peer, access);
      if (offer == PipeEnd::Offer::kAccepted) return;
      if (offer == PipeEnd::Offer::kDenied) verdict = ERROR_ACCESS_DENIED;
    }
  }
  SendVerdict(fd, verdict);
  close(fd);
}

}  // namespace kest::win32
