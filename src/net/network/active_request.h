// One request that a manager accepted: its id, URL copy, body buffer and
// completion, completed exactly once by whichever of the transfer and a
// cancellation comes first.
#ifndef KEST_NET_NETWORK_ACTIVE_REQUEST_H_
#define KEST_NET_NETWORK_ACTIVE_REQUEST_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/base/shareable.h"
#include "net/network/network_interface.h"
#include "net/network/network_request.h"
#include "net/network/request_tracker.h"
#include "platform/url/url.h"

namespace orvo::net {

class ActiveRequest : public orvo::base::Shareable {
 public:
  // Counts itself in the tracker's in-flight count until destroyed.
  ActiveRequest(int32_t id, kest::url::Url url, DataCallback on_data,
                ProgressCallback on_progress, CompletionCallback completion,
                std::shared_ptr<RequestTracker> tracker);
  ~ActiveRequest() override;

  ActiveRequest(const ActiveRequest&) = delete;
  ActiveRequest& operator=(const ActiveRequest&) = delete;

  int32_t id() const { return id_; }
  const kest::url::Url& url() const { return url_; }
  // The platform layer appends the response body here; only the thread that
  // runs the transfer touches it.
  std::string* mutable_body() { return &body_; }

  // The first call removes the request from its manager's table and calls
  // the completion (with an empty body when cancelled) and returns true;
  // every later call returns false. `header_lines` may be null.
  bool Complete(const RequestResult& result,
                const std::vector<std::string>* header_lines);

  // Moves the completion out of a request that was never admitted, so that
  // the caller can call it once the request is gone.
  CompletionCallback TakeCompletion() {
    CompletionCallback completion = std::move(completion_);
    completion_ = nullptr;
    return completion;
  }

 private:
  const int32_t id_;
  const kest::url::Url url_;
  std::string body_;
  DataCallback on_data_;
  ProgressCallback on_progress_;
  CompletionCallback completion_;
  std::atomic<bool> completed_{false};
  const std::shared_ptr<RequestTracker> tracker_;
};

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_ACTIVE_REQUEST_H_
