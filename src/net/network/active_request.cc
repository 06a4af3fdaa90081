// Completion exactly once of an accepted request.
#include "net/network/active_request.h"

#include <utility>

#include "net/base/logging.h"

namespace orvo::net {

ActiveRequest::ActiveRequest(int32_t id, kest::url::Url url,
                             DataCallback on_data, ProgressCallback on_progress,
                             CompletionCallback completion,
                             std::shared_ptr<RequestTracker> tracker)
    : id_(id),
      url_(std::move(url)),
      on_data_(std::move(on_data)),
      on_progress_(std::move(on_progress)),
      completion_(std::move(completion)),
      tracker_(std::move(tracker)) {
  tracker_->AddInFlight();
}

// Counting down here rather than in Complete makes a shutdown wait also for threads that still
// hold a completed request.
ActiveRequest::~ActiveRequest() { tracker_->RemoveInFlight(); }

bool ActiveRequest::Complete(const RequestResult& result,
                             const std::vector<std::string>* header_lines) {
  // The exchange picks one winner between the transfer and a cancellation. The loser leaves before
  // it touches the body or the completion.
  if (completed_.exchange(true)) return false;
  if (result.type == kResultResponse && result.code >= 401) {
    ORVO_LOG(WARNING) << "Network error: " << result.code
                      << " for url: " << url_.spec();
  }
  // Keeps this request alive while the completion runs even when the table
  // held the last other reference.
  orvo::base::ReferentPtr<ActiveRequest> self = tracker_->Take(id_);

  ResponseInfo info;
  info.request_id = id_;
  info.type = result.type;
  info.code = result.code;
  info.description = result.description;
  info.platform_error = result.platform_error;
  // Null and empty both leave the headers null. The lines are copied, so the caller keeps its own
  // list.
  if (header_lines != nullptr && !header_lines->empty()) {
    info.headers = orvo::base::ReferentPtr<SharedHeaders>(new SharedHeaders(*header_lines));
  }
  if (!completion_) return true;
  // The body is left untouched here, because the transfer's thread may still be appending to it:
  // CancelRequest stops the transfer only after this call returns.
  if (result.type == kResultNoResponse && result.code == kResultCancelled) {
    completion_(std::string(), info);
  } else {
    completion_(std::move(body_), info);
  }
  return true;
}

}  // namespace orvo::net
