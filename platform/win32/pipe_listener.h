// The listening socket of one pipe name in this process, the server
// instances that share it, and the thread that accepts clients: it checks
// each client against the instances and hands it to the first free one
// that grants the client's access.
#ifndef KEST_PLATFORM_WIN32_PIPE_LISTENER_H_
#define KEST_PLATFORM_WIN32_PIPE_LISTENER_H_

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/win32/types.h"

namespace kest::win32 {

class PipeEnd;

class PipeListener {
 public:
  // Listens on the abstract socket `address` and starts accepting. Null
  // with the last error on failure (ERROR_ACCESS_DENIED when another
  // process holds the name).
  static std::shared_ptr<PipeListener> Start(const std::string& address);
  ~PipeListener();
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // Adds a server instance; the first of a set fixes the limit. False with
  // ERROR_PIPE_BUSY when the limit is reached.
  bool AddInstance(const std::shared_ptr<PipeEnd>& instance,
                   DWORD max_instances);
  void RemoveInstance(const PipeEnd* instance);
  size_t InstanceCount();

 private:
  // What the accepting thread shares with the owner; it outlives the owner
  // when the last instance goes away on the accepting thread itself.
  struct Shared {
    explicit Shared(int listen_fd) : fd(listen_fd) {}
    ~Shared();
    const int fd;
    std::atomic<bool> closing{false};
    absl::Mutex mu;
    std::vector<std::weak_ptr<PipeEnd>> instances ABSL_GUARDED_BY(mu);
    DWORD max_instances ABSL_GUARDED_BY(mu) = 0;
  };

  explicit PipeListener(std::shared_ptr<Shared> shared);
  static void Serve(std::shared_ptr<Shared> shared);
  static void Greet(Shared& shared, int fd);

  const std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The client's side of the greeting: it sends the access it asks for and
// receives the verdict, 0 or the Win32 error that refuses it.
bool SendAccessRequest(int fd, DWORD desired_access);
DWORD ReceiveVerdict(int fd);
bool SendVerdict(int fd, DWORD error);

}  // namespace kest::win32

#endif  // KEST_PLATFORM_WIN32_PIPE_LISTENER_H_
