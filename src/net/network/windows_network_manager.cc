// Queueing, running and cancelling WinINet transfers on the worker pool.
#include "net/network/windows_network_manager.h"

#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "net/base/logging.h"

namespace orvo::net {

namespace {

// A header that would inject lines into the request.
bool HasLineBreak(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (absl::StrContains(name, '\r') || absl::StrContains(name, '\n') ||
        absl::StrContains(value, '\r') || absl::StrContains(value, '\n')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A caller's table in options.functions must outlive the manager, which keeps a reference to it;
// the timeouts are read once, here.
WindowsNetworkManager::WindowsNetworkManager(
    const WindowsNetworkManagerOptions& options)
    : functions_(options.functions != nullptr
                     ? *options.functions
                     : kest::wininet::RealWininetFunctions()),
      pool_(std::make_unique<orvo::base::WorkerPool>(this)) {
  pool_->ResizeThreadPool(kWorkerThreads);
  // Workers may wake before the session and the cache exist. That works because nothing is queued
  // until the constructor returns, and DoWork returns at once on an empty queue.
  pool_->Resume();
  session_handle_ = functions_.InternetOpenA(
      "Orvo Network Agent", INTERNET_OPEN_TYPE_PRECONFIG, /*proxy=*/nullptr,
      /*proxy_bypass=*/nullptr, /*flags=*/0);
  if (session_handle_ == nullptr) {
    ORVO_LOG(FATAL) << orvo::base::CheckFailureMessage(
                           "CHECK", "\"session_handle_ != 0\"")
                    << "Couldn't open a WININET session.";
  }
  // Copied into locals because InternetSetOptionA takes a non-const pointer to the value. Set on
  // the session before the cache can open a connection, so that connections made from it inherit
  // them.
  DWORD connect_timeout = options.connect_timeout_ms;
  DWORD send_timeout = options.send_timeout_ms;
  DWORD receive_timeout = options.receive_timeout_ms;
  functions_.InternetSetOptionA(session_handle_, INTERNET_OPTION_CONNECT_TIMEOUT,
                                &connect_timeout, sizeof(connect_timeout));
  functions_.InternetSetOptionA(session_handle_, INTERNET_OPTION_SEND_TIMEOUT,
                                &send_timeout, sizeof(send_timeout));
  functions_.InternetSetOptionA(session_handle_, INTERNET_OPTION_RECEIVE_TIMEOUT,
                                &receive_timeout, sizeof(receive_timeout));
  connection_cache_ =
      std::make_unique<ConnectionCache>(functions_, session_handle_);
}

WindowsNetworkManager::~WindowsNetworkManager() {
  // A queued request finishes only when a worker runs it, so this wait must come while the pool is
  // still alive.
  CancelAllPlatformRequests();
  functions_.InternetCloseHandle(session_handle_);
  pool_->ResizeThreadPool(0);
  // The workers go before the queue and the cache, because DoWork uses both.
  pool_.reset();
  {
    absl::MutexLock lock(&queue_mu_);
    queue_.clear();
  }
  connection_cache_.reset();
}

bool WindowsNetworkManager::StartPlatformRequest(
    const orvo::base::ReferentPtr<ActiveRequest>& request,
    const NetworkRequest& network_request) {
  // Refused rather than sent: a line break would add header lines.
  if (HasLineBreak(network_request.headers)) return false;
  orvo::base::ReferentPtr<WininetHttpRequest> http_request(
      new WininetHttpRequest(functions_, request, network_request,
                             max_response_body_bytes()));
  {
    absl::MutexLock lock(&request_map_mu_);
    // Pruned first, so that a finished request still in the map does not make a new one with its
    // id look like a duplicate.
    PruneFinishedRequests();
    if (request_map_.count(request->id()) > 0) {
      ORVO_LOG(WARNING) << "Duplicate request ID detected, ignoring.";
      return true;
    }
    // Mapped before it is queued, so that a cancel can find a request as soon as a worker may pick
    // it up. The locks nest as request_map_mu_, then queue_mu_; the reverse order elsewhere could
    // deadlock.
    request_map_[request->id()] = http_request;
    QueueRequest(std::move(http_request));
  }
  // Woken outside the locks, so that the worker and the other senders do
  // not wait on a lock held across the wake-up.
  pool_->GetWorkSemaphore()->Post();
  return true;
}

bool WindowsNetworkManager::StartPlatformRequestWithCallbacks(
    const orvo::base::ReferentPtr<ActiveRequest>& /*request*/,
    const NetworkRequest& /*network_request*/) {
  // Not supported: the caller sees the request completed with code 400, and nothing is queued.
  return false;
}

// Finished requests leave the map here, not when their transfer ends, so an entry can linger until
// the next start or cancel.
void WindowsNetworkManager::PruneFinishedRequests() {
  for (auto it = request_map_.begin(); it != request_map_.end();) {
    if (it->second->TryTakeDone()) {
      it = request_map_.erase(it);
    } else {
      ++it;
    }
  }
}

void WindowsNetworkManager::QueueRequest(
    orvo::base::ReferentPtr<WininetHttpRequest> request) {
  absl::MutexLock lock(&queue_mu_);
  queue_.push_back(std::move(request));
}

void WindowsNetworkManager::CancelPlatformRequest(
    const orvo::base::ReferentPtr<ActiveRequest>& request) {
  absl::MutexLock lock(&request_map_mu_);
  PruneFinishedRequests();
  auto it = request_map_.find(request->id());
  // Does not wait for the transfer. The entry stays in the map, so a later
  // CancelAllPlatformRequests waits for it unless it was pruned first.
  if (it != request_map_.end()) it->second->Cancel();
}

void WindowsNetworkManager::CancelAllPlatformRequests() {
  std::map<int32_t, orvo::base::ReferentPtr<WininetHttpRequest>> requests;
  {
    absl::MutexLock lock(&request_map_mu_);
    requests.swap(request_map_);
  }
  // Waited on outside the lock, so that a completion running meanwhile may
  // still cancel another request without deadlock.
  for (auto& [id, request] : requests) request->Cancel();
  // A second pass, so that the transfers wind down side by side and freed workers can take the
  // queued ones.
  for (auto& [id, request] : requests) request->WaitDone();
}

void WindowsNetworkManager::DoWork() {
  orvo::base::ReferentPtr<WininetHttpRequest> request;
  {
    absl::MutexLock lock(&queue_mu_);
    if (queue_.empty()) return;
    // One request per call, oldest first. The lock is dropped before the blocking transfer, so
    // other workers can take theirs. A request cancelled while queued is still taken and handed to
    // Run.
    request = std::move(queue_.front());
    queue_.pop_front();
  }
  const std::map<std::string, std::string> headers =
      GetHeaders(request->copy());
  request->Run(*connection_cache_, headers);
}

orvo::base::ReferentPtr<WindowsNetworkManager> MakeWindowsNetworkManager(
    const orvo::base::AllocatorPtr& allocator) {
  return MakeWindowsNetworkManagerForTesting(allocator, {});
}

orvo::base::ReferentPtr<WindowsNetworkManager>
MakeWindowsNetworkManagerForTesting(
    const orvo::base::AllocatorPtr& allocator,
    const WindowsNetworkManagerOptions& options) {
  return orvo::base::ReferentPtr<WindowsNetworkManager>(
      new (allocator) WindowsNetworkManager(options));
}

}  // namespace orvo::net
