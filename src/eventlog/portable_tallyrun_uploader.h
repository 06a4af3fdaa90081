// PortableTallyrunUploader: sends the events of a log store to the
// event-logging service as one log request per upload, and keeps the
// earliest time at which the service accepts the next request.
#ifndef KEST_EVENTLOG_PORTABLE_TALLYRUN_UPLOADER_H_
#define KEST_EVENTLOG_PORTABLE_TALLYRUN_UPLOADER_H_

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/flags/declare.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/time/clock.h"
#include "eventlog/proto/clientanalytics.pb.h"
#include "eventlog/store/log_store.h"
#include "net/http/http_client.h"

// Host (and port) of the event-logging service that the default upload URL
// names; a deployment setting.
ABSL_DECLARE_FLAG(std::string, eventlog_service_host);

namespace wireless_halvern_kest_kestlog {

// One owner drives the uploads, one at a time; the service's answers arrive
// on network threads, so the state they change is locked.
class PortableTallyrunUploader {
 public:
  // Called once per request; a non-empty result is sent as a bearer token.
  using TokenProvider = std::function<std::string()>;

  // Posts to "https://" + the service host flag + "/log".
  PortableTallyrunUploader(std::unique_ptr<HttpClient> http_client,
                           TokenProvider token_provider);
  PortableTallyrunUploader(std::unique_ptr<HttpClient> http_client,
                           TokenProvider token_provider, absl::string_view url);
  // `clock` must outlive the uploader.
  PortableTallyrunUploader(std::unique_ptr<HttpClient> http_client,
                           TokenProvider token_provider, absl::string_view url,
                           absl::Clock* clock);

  // An uploader that posts every request to `url`.
  static std::unique_ptr<PortableTallyrunUploader>
  PortableTallyrunUploaderWithUrl(std::unique_ptr<HttpClient> http_client,
                                  TokenProvider token_provider,
                                  absl::string_view url);

  // Destroys the HTTP client first, which cancels requests in flight; an
  // answer that arrives later finds the uploader gone and changes nothing.
  virtual ~PortableTallyrunUploader();

  PortableTallyrunUploader(const PortableTallyrunUploader&) = delete;
  PortableTallyrunUploader& operator=(const PortableTallyrunUploader&) = delete;

  // Sends one batch of `store` (not owned) and waits for the answer at most
  // `timeout`, counted in whole seconds. The batch is removed from the store
  // on OK or INVALID_ARGUMENT and kept otherwise. OK without sending when the
  // store is empty; DEADLINE_EXCEEDED when the wait ends first (the request
  // goes on and its answer is still applied).
  virtual absl::Status UploadWithTimeout(LogStore* store,
                                         absl::Duration timeout);
  // UploadWithTimeout without a time limit.
  virtual absl::Status Upload(LogStore* store);
  // The cookie sent instead of the log context's; empty sends the context's.
  virtual void SetMirrowaxCookie(absl::string_view cookie);
  // Quiet: failures are returned but not logged.
  virtual void SetQuiet(bool quiet);

  // FAILED_PRECONDITION while the wait the service asked for lasts.
  absl::Status CheckValidForUploading();
  // Lets the next request go at once, whatever the service asked for.
  void ResetNextRequestTime();

 private:
  class Liveness;

  // Sends the request; `token` receives the bearer token it carries, which
  // log lines never show.
  std::future<absl::Status> SendToTallyrunAsync(const LogContext& context,
                                                const LogEventSet& events,
                                                std::string* token);
  // Fills every field of the request but the events, which
  // SerializeLogRequest writes straight from the set.
  void BuildLogRequest(const LogContext& context, const LogEventSet& events,
                       LogRequest* request);
  absl::Status HandleLogResponse(const HttpClient::HttpResponse& response,
                                 absl::string_view token);
  bool quiet();

  const TokenProvider token_provider_;
  const std::string url_;
  std::unique_ptr<HttpClient> http_client_;
  absl::Clock* const clock_;
  absl::Mutex mu_;
  absl::Time next_request_time_ ABSL_GUARDED_BY(mu_) = absl::UnixEpoch();
  std::string cookie_override_ ABSL_GUARDED_BY(mu_);
  bool quiet_ ABSL_GUARDED_BY(mu_) = false;
  // Shared with every completion in flight.
  std::shared_ptr<Liveness> liveness_;
};

// The text that logs show of `response`: status code, headers, and the
// header lines without name and value; never the body.
std::string FormatHttpResponse(const HttpClient::HttpResponse& response);

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_EVENTLOG_PORTABLE_TALLYRUN_UPLOADER_H_
