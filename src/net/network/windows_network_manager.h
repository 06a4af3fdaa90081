// The network manager that carries every request over WinINet, blocking, on
// a pool of 20 worker threads sharing connections per server.
#ifndef KEST_NET_NETWORK_WINDOWS_NETWORK_MANAGER_H_
#define KEST_NET_NETWORK_WINDOWS_NETWORK_MANAGER_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "net/base/allocatable.h"
#include "net/base/allocator.h"
#include "net/base/shareable.h"
#include "net/base/worker_pool.h"
#include "net/network/abstract_network_manager.h"
#include "net/network/connection_cache.h"
#include "net/network/wininet_http_request.h"
#include "platform/wininet/wininet_functions.h"

namespace orvo::net {

// What a test may change about a manager; the defaults are the product's.
struct WindowsNetworkManagerOptions {
  // The WinINet calls; null means the platform's.
  const kest::wininet::WininetFunctions* functions = nullptr;
  DWORD connect_timeout_ms = 30000;
  DWORD send_timeout_ms = 300000;
  DWORD receive_timeout_ms = 300000;
};

class WindowsNetworkManager : public AbstractNetworkManager,
                              public orvo::base::WorkerPool::Worker,
                              public orvo::base::Allocatable {
 public:
  static constexpr size_t kWorkerThreads = 20;

  // Opens the WinINet session (fatal when it cannot) and starts the pool.
  explicit WindowsNetworkManager(
      const WindowsNetworkManagerOptions& options = {});
  // Stops every transfer and the pool. Never on one of its own workers.
  ~WindowsNetworkManager() override;

  // Runs the request at the front of the queue, if any.
  void DoWork() override;
  const std::string GetWorkerName() const override {
    return "WindowsNetworkManager";
  }

 protected:
  void CancelPlatformRequest(
      const orvo::base::ReferentPtr<ActiveRequest>& request) override;
  bool StartPlatformRequest(
      const orvo::base::ReferentPtr<ActiveRequest>& request,
      const NetworkRequest& network_request) override;
  bool StartPlatformRequestWithCallbacks(
      const orvo::base::ReferentPtr<ActiveRequest>& request,
      const NetworkRequest& network_request) override;
  void CancelAllPlatformRequests() override;

 private:
  void PruneFinishedRequests() ABSL_EXCLUSIVE_LOCKS_REQUIRED(request_map_mu_);
  // Appends `request` to the queue; the caller posts the work semaphore
  // once for it after releasing its locks.
  void QueueRequest(orvo::base::ReferentPtr<WininetHttpRequest> request)
      ABSL_LOCKS_EXCLUDED(queue_mu_);

  const kest::wininet::WininetFunctions& functions_;
  HINTERNET session_handle_ = nullptr;
  std::unique_ptr<ConnectionCache> connection_cache_;
  absl::Mutex request_map_mu_;
  std::map<int32_t, orvo::base::ReferentPtr<WininetHttpRequest>> request_map_
      ABSL_GUARDED_BY(request_map_mu_);
  absl::Mutex queue_mu_;
  std::deque<orvo::base::ReferentPtr<WininetHttpRequest>> queue_
      ABSL_GUARDED_BY(queue_mu_);
  std::unique_ptr<orvo::base::WorkerPool> pool_;
};

// A new manager made with `allocator` (the allocation manager's default one
// for the long-term lifetime, in the product).
orvo::base::ReferentPtr<WindowsNetworkManager> MakeWindowsNetworkManager(
    const orvo::base::AllocatorPtr& allocator);

// As above with test-chosen WinINet calls and timeouts.
orvo::base::ReferentPtr<WindowsNetworkManager>
MakeWindowsNetworkManagerForTesting(const orvo::base::AllocatorPtr& allocator,
                                    const WindowsNetworkManagerOptions& options);

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_WINDOWS_NETWORK_MANAGER_H_
