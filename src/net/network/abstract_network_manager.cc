// Request ids, admission, cancellation and shutdown of a network manager.
#include "net/network/abstract_network_manager.h"

#include <atomic>
#include <utility>

#include "net/base/logging.h"

namespace orvo::net {

namespace {

// Shared by every manager of the process.
std::atomic<uint32_t> request_id_counter{0};

// Draws the next id. The counter is unsigned so that wrapping is well defined: after 0xFFFFFFFE
// come 0xFFFFFFFF, returned as -1, and then 1. Ids can thus be negative, and only 0 is special, as
// the value Send returns for a request that was not admitted.
int32_t NextRequestId() {
  uint32_t id = request_id_counter.fetch_add(1) + 1;
  if (id == 0) id = request_id_counter.fetch_add(1) + 1;
  return static_cast<int32_t>(id);
}

}  // namespace

// The tracker is shared because each ActiveRequest holds it too and may outlive the manager.
AbstractNetworkManager::AbstractNetworkManager()
    : tracker_(std::make_shared<RequestTracker>()),
      log_requests_("/orvo/net/AbstractNetworkManager/log_requests", false,
                    ""),
      simulate_failures_("/orvo/net/AbstractNetworkManager/simulate_failures",
                         0.0, "Fail if randf() < simulate_failures."),
      max_response_body_bytes_(
          "/orvo/net/AbstractNetworkManager/max_response_body_bytes",
          kDefaultMaxResponseBodyBytes,
          "Fail a request whose response body is longer than this many "
          "bytes.") {}

AbstractNetworkManager::~AbstractNetworkManager() {
  // Clearing only empties the table and calls no completion. A request that someone else still
  // references can complete later.
  const size_t outstanding = tracker_->Clear();
  if (outstanding > 0) {
    ORVO_LOG(WARNING) << "AbstractNetworkManager destroyed with: "
                      << outstanding << " outstanding requests.";
  }
}

void AbstractNetworkManager::SetRequestIdCounterForTesting(uint32_t last_id) {
  request_id_counter.store(last_id);
}

int32_t AbstractNetworkManager::Send(const std::unique_ptr<kest::url::Url>& url,
                                     const NetworkRequest& request,
                                     CompletionCallback completion) {
  return SendInternal(url, request, nullptr, nullptr, std::move(completion),
                      /*with_callbacks=*/false);
}

int32_t AbstractNetworkManager::SendWithCallbacks(
    const std::unique_ptr<kest::url::Url>& url, const NetworkRequest& request,
    DataCallback on_data, ProgressCallback on_progress,
    CompletionCallback completion) {
  return SendInternal(url, request, std::move(on_data), std::move(on_progress),
                      std::move(completion), /*with_callbacks=*/true);
}

// Draws an id, admits the request and starts the transfer. When admission is refused it returns 0,
// having already called the completion on the caller's thread.
int32_t AbstractNetworkManager::SendInternal(
    const std::unique_ptr<kest::url::Url>& url, const NetworkRequest& request,
    DataCallback on_data, ProgressCallback on_progress,
    CompletionCallback completion, bool with_callbacks) {
  // A null url becomes a default-constructed one and takes the same path as any other.
  kest::url::Url url_copy = url != nullptr ? *url : kest::url::Url();
  if (log_requests_.GetValue()) {
    ORVO_LOG(INFO) << "Fetching: " << url_copy.spec();
  }
  // Drawn before admission, so a refused request also uses up an id, which its log line and
  // ResponseInfo carry although Send returns 0.
  const int32_t id = NextRequestId();
  orvo::base::ReferentPtr<ActiveRequest> active(new ActiveRequest(
      id, std::move(url_copy), std::move(on_data), std::move(on_progress),
      std::move(completion), tracker_));

  switch (tracker_->Admit(id, simulate_failures_.GetValue(), active)) {
    case RequestTracker::Admission::kSimulatedFailure: {
      // Called only after the refused request is gone.
      CompletionCallback completion_if_refused = active->TakeCompletion();
      // The constructor already counted this request as in flight. If it were still held here, a
      // completion that calls CancelAllRequests would wait for it forever.
      active.Reset();
      if (!completion_if_refused) return 0;
      ORVO_LOG(INFO) << "Simulating failure of request: " << id;
      ResponseInfo info;
      info.request_id = id;
      // A simulated failure looks like a server's 400 answer, whereas the shutdown case below
      // reports no response and cancelled.
      info.type = kResultResponse;
      info.code = 400;
      completion_if_refused(std::string(), info);
      return 0;
    }
    case RequestTracker::Admission::kShuttingDown: {
      // Called only after the refused request is gone.
      CompletionCallback completion_if_refused = active->TakeCompletion();
      active.Reset();
      if (!completion_if_refused) return 0;
      ORVO_LOG(INFO) << "Immediately cancelling network request: " << id;
      ResponseInfo info;
      info.request_id = id;
      info.type = kResultNoResponse;
      info.code = kResultCancelled;
      completion_if_refused(std::string(), info);
      return 0;
    }
    case RequestTracker::Admission::kAdmitted:
      break;
  }
  // The request is in the table by now, so another thread may cancel it while the hook is still
  // running.
  const bool started = with_callbacks
                           ? StartPlatformRequestWithCallbacks(active, request)
                           : StartPlatformRequest(active, request);
  if (!started) {
    ORVO_LOG(INFO) << "Bad client request: " << active->url().spec();
    RequestResult refused;
    refused.type = kResultResponse;
    refused.code = 400;
    // Complete also takes the request out of the table. The caller still gets the nonzero id, but
    // its completion has already run.
    active->Complete(refused, nullptr);
  }
  return id;
}

bool AbstractNetworkManager::CancelRequest(int32_t id) {
  // Cancelling what a refused Send returned counts as success.
  if (id == 0) return true;
  orvo::base::ReferentPtr<ActiveRequest> request = tracker_->Take(id);
  if (request == nullptr) return false;
  RequestResult cancelled;
  cancelled.type = kResultNoResponse;
  cancelled.code = kResultCancelled;
  // The outcome is settled before the transfer is stopped, so an error caused by stopping it
  // arrives too late to be reported. False here means that the transfer completed first.
  if (!request->Complete(cancelled, nullptr)) return false;
  CancelPlatformRequest(request);
  return true;
}

void AbstractNetworkManager::CancelAllRequests() {
  // From StartShutdown on, Admit refuses new requests, so the list of ids cannot grow behind this
  // loop. A failed cancel means that the request finished in the meantime.
  for (int32_t id : tracker_->StartShutdown()) {
    if (!CancelRequest(id)) {
      ORVO_LOG(INFO) << "CancelAllRequests() failed to cancel request: " << id;
    }
  }
  CancelAllPlatformRequests();
  // Blocks until each ActiveRequest object is destroyed, not merely completed. A caller that holds
  // a reference to one would wait for itself.
  tracker_->WaitUntilNoneInFlight();
}

bool AbstractNetworkManager::StartPlatformRequestWithCallbacks(
    const orvo::base::ReferentPtr<ActiveRequest>& /*request*/,
    const NetworkRequest& /*network_request*/) {
  // Unless a subclass overrides this hook, SendWithCallbacks completes with 400.
  return false;
}

void AbstractNetworkManager::CancelAllPlatformRequests() {}

std::map<std::string, std::string> AbstractNetworkManager::GetHeaders(
    const NetworkRequest& request) {
  return request.headers;
}

}  // namespace orvo::net
