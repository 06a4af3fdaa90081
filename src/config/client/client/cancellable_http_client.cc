// CancellableHttpClient: one gate entry per request in flight.
#include "config/client/client/cancellable_http_client.h"

#include <optional>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "base/status/status.h"

namespace portablevantarel {
namespace {

using ::wireless_halvern_kest_kestlog::HttpClient;

// The inner cancel function arrives only when the inner Send returns, which
// may be after the gate asked to cancel: the request is then cancelled as
// soon as the function is known.
class CancelCell {
 public:
  void Set(HttpClient::CancelFunction cancel) ABSL_LOCKS_EXCLUDED(mu_) {
    bool cancel_now;
    {
      absl::MutexLock lock(&mu_);
      cancel_ = cancel;
      cancel_now = cancel_requested_;
    }
    if (cancel_now && cancel) cancel();
  }

  void Cancel() ABSL_LOCKS_EXCLUDED(mu_) {
    HttpClient::CancelFunction cancel;
    {
      absl::MutexLock lock(&mu_);
      cancel_requested_ = true;
      cancel = cancel_;
    }
    // Outside the lock: the inner client may complete the request on this
    // thread.
    if (cancel) cancel();
  }

 private:
  absl::Mutex mu_;
  HttpClient::CancelFunction cancel_ ABSL_GUARDED_BY(mu_);
  bool cancel_requested_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace

CancellableHttpClient::CancellableHttpClient(
    std::unique_ptr<HttpClient> inner, std::shared_ptr<ShutdownGate> gate)
    : inner_(std::move(inner)), gate_(std::move(gate)) {}

CancellableHttpClient::~CancellableHttpClient() { gate_->Close(); }

HttpClient::CancelFunction CancellableHttpClient::SendPostHttpRequestAsync(
    std::string url, std::string body,
    std::map<std::string, std::string> headers, Completion completion) {
  auto cell = std::make_shared<CancelCell>();
  std::optional<ShutdownGate::Id> id = gate_->Add([cell] { cell->Cancel(); });
  if (!id.has_value()) {
    completion(util::MakeStatus(
        absl::StatusCode::kCancelled,
        "Upload refused: the configuration client is shutting down"));
    return [] {};
  }
  cell->Set(inner_->SendPostHttpRequestAsync(
      std::move(url), std::move(body), std::move(headers),
      [gate = gate_, id = *id, completion = std::move(completion)](
          absl::StatusOr<HttpResponse> response) {
        gate->Remove(id);
        completion(std::move(response));
      }));
  return [cell] { cell->Cancel(); };
}

}  // namespace portablevantarel
