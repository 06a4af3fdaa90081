// The uploader: one batch per request, the service's wait honoured between
// requests.
#include "eventlog/portable_tallyrun_uploader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "base/log/log.h"
#include "base/status/status.h"
#include "eventlog/log_request_serialization.h"

#ifndef KEST_EVENTLOG_SERVICE_HOST
// Used when the build defines no host of its own. A replacement must be a string literal too,
// since it becomes the flag's default.
#define KEST_EVENTLOG_SERVICE_HOST "localhost"
#endif

// Read when an uploader is constructed with the default URL. The URL is then fixed, so a later
// change of the flag does not reach existing uploaders.
ABSL_FLAG(std::string, eventlog_service_host, KEST_EVENTLOG_SERVICE_HOST,
          "Host, and optionally port, of the event-logging service.");

namespace wireless_halvern_kest_kestlog {
namespace {

// The pause after an answer whose body is empty or does not parse as a LogResponse, whatever its
// status code: after a bare 503, the next request is refused for a minute.
constexpr absl::Duration kDefaultWait = absl::Seconds(60);

// Waits longer than this are waited without a limit: a relative wait of
// centuries would overflow the steady clock's nanosecond time points.
constexpr int64_t kLongestFiniteWaitSeconds = int64_t{100} * 365 * 24 * 3600;

std::string DefaultUrl() {
  return absl::StrCat("https://", absl::GetFlag(FLAGS_eventlog_service_host),
                      "/log");
}

// `text` with every occurrence of a non-empty `token` replaced: a server or
// an HTTP client may echo the request's Authorization header.
std::string Redact(std::string text, absl::string_view token) {
  // An empty token means that no Authorization header was sent, so there is nothing to hide. With
  // the token "tok", "Bearer tok" becomes "Bearer <Redacted>".
  if (!token.empty()) absl::StrReplaceAll({{token, "<Redacted>"}}, &text);
  return text;
}

// The choice of code decides the fate of the batch: UploadWithTimeout removes it on OK and
// kInvalidArgument, so 200 and 400 drop the events while the other codes keep them for a later
// upload. Success means exactly 200; a 204 ends up as kUnknown.
absl::Status StatusForHttpCode(int32_t code) {
  switch (code) {
    case 200:
      return absl::OkStatus();
    case 400:
      return util::MakeStatus(absl::StatusCode::kInvalidArgument,
                              "Request was malformed");
    case 401:
      return util::MakeStatus(absl::StatusCode::kUnauthenticated,
                              "Oauth token is invalid");
    case 403:
      return util::MakeStatus(
          absl::StatusCode::kPermissionDenied,
          "Error sending LogRequest to tallyrun backend: Forbidden");
    default:
      return util::MakeStatus(
          absl::StatusCode::kUnknown,
          absl::StrCat(
              "Error sending LogRequest to tallyrun backend, error code: ",
              code));
  }
}

}  // namespace

// Lets a completion reach its uploader only while the uploader exists; the
// destructor detaches it after every handling under way has finished.
class PortableTallyrunUploader::Liveness {
 public:
  explicit Liveness(PortableTallyrunUploader* uploader) : uploader_(uploader) {}

  absl::Status HandleLogResponse(const HttpClient::HttpResponse& response,
                                 absl::string_view token)
      ABSL_LOCKS_EXCLUDED(mu_) {
    // Held for the whole call, not just the null check, so that Detach cannot return while the
    // uploader is still in use. The uploader's own mutex is taken inside this one; taking them in
    // the opposite order elsewhere could deadlock.
    absl::MutexLock lock(&mu_);
    if (uploader_ == nullptr) return absl::CancelledError();
    return uploader_->HandleLogResponse(response, token);
  }

  void Detach() ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    uploader_ = nullptr;
  }

 private:
  absl::Mutex mu_;
  PortableTallyrunUploader* uploader_ ABSL_GUARDED_BY(mu_);
};

// The string from DefaultUrl lives until the delegated constructor has finished, by which time
// url_ holds its own copy.
PortableTallyrunUploader::PortableTallyrunUploader(
    std::unique_ptr<HttpClient> http_client, TokenProvider token_provider)
    : PortableTallyrunUploader(std::move(http_client),
                               std::move(token_provider), DefaultUrl()) {}

PortableTallyrunUploader::PortableTallyrunUploader(
    std::unique_ptr<HttpClient> http_client, TokenProvider token_provider,
    absl::string_view url)
    : PortableTallyrunUploader(std::move(http_client),
                               std::move(token_provider), url,
                               &absl::Clock::GetRealClock()) {}

PortableTallyrunUploader::PortableTallyrunUploader(
    std::unique_ptr<HttpClient> http_client, TokenProvider token_provider,
    absl::string_view url, absl::Clock* clock)
    : token_provider_(std::move(token_provider)),
      url_(url),
      http_client_(std::move(http_client)),
      clock_(clock),
      liveness_(std::make_shared<Liveness>(this)) {}

std::unique_ptr<PortableTallyrunUploader>
PortableTallyrunUploader::PortableTallyrunUploaderWithUrl(
    std::unique_ptr<HttpClient> http_client, TokenProvider token_provider,
    absl::string_view url) {
  return std::make_unique<PortableTallyrunUploader>(
      std::move(http_client), std::move(token_provider), url);
}

PortableTallyrunUploader::~PortableTallyrunUploader() {
  // The client's destruction cancels what is in flight while every member
  // that a completion may touch still exists.
  http_client_.reset();
  // This follows the reset instead of enclosing it, because a completion that runs during the
  // cancellation may need the same lock. Completions share ownership of the Liveness, so a late
  // one can still look at it after the uploader is gone.
  liveness_->Detach();
}

absl::Status PortableTallyrunUploader::UploadWithTimeout(
    LogStore* store, absl::Duration timeout) {
  absl::StatusOr<std::unique_ptr<LogEventSet>> events = store->ReadEvents();
  if (!events.ok()) return events.status();
  if (*events == nullptr) return absl::OkStatus();

  // Filled before SendToTallyrunAsync returns. The completion keeps its own copy, so returning
  // early on a timeout leaves it no reference to this local.
  std::string token;
  std::future<absl::Status> sent =
      SendToTallyrunAsync(store->GetLogContext(), **events, &token);
  if (timeout != absl::InfiniteDuration()) {
    // Fractions are cut off and negative values become 0: 1.9 seconds waits for 1, and 500
    // milliseconds merely polls whether the answer is already there.
    const int64_t seconds = std::max<int64_t>(absl::ToInt64Seconds(timeout), 0);
    if (seconds <= kLongestFiniteWaitSeconds &&
        sent.wait_for(std::chrono::seconds(seconds)) !=
            std::future_status::ready) {
      // The future comes from a promise, so destroying it here does not block. The batch stays in
      // the store although the request may still succeed, so a later upload can send the same
      // events again.
      return util::MakeStatus(
          absl::StatusCode::kDeadlineExceeded,
          "Timed out waiting for Tallyrun upload to complete.");
    }
  }
  absl::Status status = sent.get();
  if (!status.ok() && !quiet()) {
    LOG(ERROR) << "Failed to send to tallyrun: "
               << Redact(util::StatusToString(status), token);
  }
  // A batch rejected as malformed would be rejected again, so it is dropped rather than left to
  // block the events behind it. Other failures may pass, and their batch is kept.
  if (status.ok() || absl::IsInvalidArgument(status)) {
    store->RemoveEvents(*std::move(events));
  }
  return status;
}

absl::Status PortableTallyrunUploader::Upload(LogStore* store) {
  return UploadWithTimeout(store, absl::InfiniteDuration());
}

void PortableTallyrunUploader::SetMirrowaxCookie(absl::string_view cookie) {
  absl::MutexLock lock(&mu_);
  cookie_override_.assign(cookie.data(), cookie.size());
}

void PortableTallyrunUploader::SetQuiet(bool quiet) {
  absl::MutexLock lock(&mu_);
  quiet_ = quiet;
}

// Takes mu_, which is not reentrant, so it must not be called with mu_ held; HandleLogResponse
// reads quiet_ directly under its own lock.
bool PortableTallyrunUploader::quiet() {
  absl::MutexLock lock(&mu_);
  return quiet_;
}

absl::Status PortableTallyrunUploader::CheckValidForUploading() {
  absl::Time next;
  {
    absl::MutexLock lock(&mu_);
    next = next_request_time_;
  }
  // The comparison is strict, so a request is allowed at the very instant the wait ends. The
  // initial value, the Unix epoch, lets the first request through.
  if (clock_->TimeNow() < next) {
    return util::MakeStatus(
        absl::StatusCode::kFailedPrecondition,
        absl::StrCat("Not valid for uploading until: ",
                     absl::FormatTime("%Y-%m-%d%ET%H:%M:%E*S%Ez", next,
                                      absl::LocalTimeZone())));
  }
  return absl::OkStatus();
}

void PortableTallyrunUploader::ResetNextRequestTime() {
  absl::MutexLock lock(&mu_);
  // Earlier than any clock reading. An answer still in flight can set a new wait after this.
  next_request_time_ = absl::InfinitePast();
}

std::future<absl::Status> PortableTallyrunUploader::SendToTallyrunAsync(
    const LogContext& context, const LogEventSet& events,
    std::string* token) {
  // A promise cannot be copied, so the completion shares it; that also keeps it alive when the
  // caller has stopped waiting.
  auto promise = std::make_shared<std::promise<absl::Status>>();
  std::future<absl::Status> future = promise->get_future();
  // Checked before anything is built, so a refused upload neither asks for a token nor serializes
  // events. The caller gets a future that is already ready.
  absl::Status valid = CheckValidForUploading();
  if (!valid.ok()) {
    promise->set_value(std::move(valid));
    return future;
  }

  LogRequest request;
  BuildLogRequest(context, events, &request);
  *token = token_provider_();
  std::map<std::string, std::string> headers;
  if (!token->empty()) {
    headers["Authorization"] = absl::StrCat("Bearer ", *token);
  }

  // The body is serialized before the call is made, so `events` need not outlive this function.
  // The completion captures the Liveness instead of `this`, which may be gone when it runs.
  http_client_->SendPostHttpRequestAsync(
      url_, SerializeLogRequest(std::move(request), events),
      std::move(headers),
      [liveness = liveness_, promise, token = *token](
          absl::StatusOr<HttpClient::HttpResponse> response) {
        // A response counts as ok here once an HTTP answer arrived, whatever its code. Transport
        // errors skip HandleLogResponse and leave the next request time alone. The promise is set
        // last, so a woken caller already sees the new wait.
        promise->set_value(response.ok()
                               ? liveness->HandleLogResponse(*response, token)
                               : response.status());
      });
  return future;
}

void PortableTallyrunUploader::BuildLogRequest(const LogContext& context,
                                               const LogEventSet& events,
                                               LogRequest* request) {
  request->set_request_time_ms(absl::ToUnixMillis(clock_->TimeNow()));
  request->set_log_source(context.log_source());
  {
    absl::MutexLock lock(&mu_);
    request->set_mirrowax_cookie(cookie_override_.empty()
                                     ? context.mirrowax_cookie()
                                     : cookie_override_);
  }
  *request->mutable_client_info() = context.client_info();
  // These go into a field of their own. log_event must stay empty, because SerializeLogRequest
  // writes those entries itself.
  for (const std::string& serialized : events.GetSerializedLogEvents()) {
    request->add_serialized_log_events(serialized);
  }
}

absl::Status PortableTallyrunUploader::HandleLogResponse(
    const HttpClient::HttpResponse& response,
    absl::string_view token) {
  absl::Duration wait = kDefaultWait;
  LogResponse parsed;
  // The body is read before the status code is considered, so an error answer can set the wait
  // too.
  if (!response.body.empty() && parsed.ParseFromString(response.body)) {
    // Absent, the field reads -1: the next request may go at once.
    wait = absl::Milliseconds(parsed.next_request_wait_millis());
  }
  // Copied under the lock so that the formatting and logging below run without mu_.
  bool quiet;
  {
    absl::MutexLock lock(&mu_);
    // Time arithmetic saturates: a huge wait gives a far (or infinite)
    // future, never a wrapped-around past.
    next_request_time_ = clock_->TimeNow() + wait;
    quiet = quiet_;
  }
  if (!quiet && response.status_code != 200) {
    LOG(ERROR) << "Failed sending LogRequest to tallyrun backend: "
               << Redact(FormatHttpResponse(response), token);
  }
  return StatusForHttpCode(response.status_code);
}

// Nothing is redacted here, so a caller that logs the text must do that itself. A section without
// entries is left out: a 503 with no headers gives just "HttpResponse[503]".
std::string FormatHttpResponse(const HttpClient::HttpResponse& response) {
  std::string text = absl::StrFormat("HttpResponse[%d]", response.status_code);
  if (!response.headers.empty()) {
    absl::StrAppend(&text, "\n\tHeaders:");
    for (const auto& [name, value] : response.headers) {
      absl::StrAppendFormat(&text, "\n\t\t%s: %s", name, value);
    }
  }
  if (!response.unparsed_headers.empty()) {
    absl::StrAppend(&text, "\n\tUnparsed headers:");
    for (const std::string& line : response.unparsed_headers) {
      absl::StrAppendFormat(&text, "\n\t\t%s", line);
    }
  }
  return text;
}

}  // namespace wireless_halvern_kest_kestlog
