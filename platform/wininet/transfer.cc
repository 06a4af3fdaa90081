// A transfer runs one easy handle on a pooled multi handle, polling so that
// cancellation and the pause timeouts (send, receive) act without delay; the
// body is received only as far as the reader has room for it.
#include "platform/wininet/transfer.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/string_view.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "platform/win32/winerror.h"
#include "platform/wininet/curl_errors.h"
#include "platform/wininet/trust_store.h"
#include "platform/wininet/wininet.h"

namespace kest::wininet {
namespace {

// The longest our loop waits for I/O before it looks at its clocks again;
// libcurl's own timers and the cancel wake-up end a wait sooner.
constexpr int kMaxPollMs = 1000;

// The status code of a status line ("HTTP/1.1 200 OK"); 0 when malformed.
DWORD StatusOf(absl::string_view status_line) {
  const size_t space = status_line.find(' ');
  DWORD status = 0;
  if (space == absl::string_view::npos ||
      !absl::SimpleAtoi(status_line.substr(space + 1, 3), &status)) {
    return 0;
  }
  return status;
}

// A head ends with its blank line. It is the final one unless it is interim
// (1xx) or a redirect that libcurl follows (any 3xx naming a Location).
void EndHead(TransferState& state) {
  state.in_head = false;
  if (state.head.header_lines.empty()) return;
  const DWORD status = StatusOf(state.head.header_lines.front());
  state.head.status = status;
  const bool followed = status / 100 == 3 && state.redirecting;
  state.head_final = status >= 200 && !followed;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t length = size * count;
  state->last_activity = absl::Now();
  absl::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  // Every response head (interim, redirect, final) starts with its status
  // line; only the last head is kept. Trailers after the body are dropped.
  if (absl::StartsWith(line, "HTTP/")) {
    state->head = ResponseHead();
    state->body.clear();
    state->body_offset = 0;
    state->in_head = true;
    state->head_final = false;
    state->redirecting = false;
  }
  if (!state->in_head) return length;
  if (line.empty()) {
    EndHead(*state);
    return length;
  }
  state->head.header_lines.emplace_back(line);
  if (absl::StartsWithIgnoreCase(line, "Location:") &&
      !absl::StripAsciiWhitespace(line.substr(9)).empty()) {
    state->redirecting = true;
  }
  return length;
}

// Takes body bytes while fewer than the bound wait unread; past it, pauses
// the transfer, and libcurl hands the same bytes over again on resumption.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t length = size * count;
  state->last_activity = absl::Now();
  state->head_final = true;
  if (state->buffered() >= Transfer::kMaxBufferedBody) {
    state->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The read part goes once it is most of the buffer, so that moving the
  // rest costs at most as much as the reads that freed it.
  if (state->body_offset > 0 && state->body_offset >= state->buffered()) {
    state->body.erase(0, state->body_offset);
    state->body_offset = 0;
  }
  state->body.append(data, length);
  return length;
}

// Called once the connection (new or reused) is ready for the request.
int OnRequestStart(void* user, char*, char*, int, int) {
  auto* state = static_cast<TransferState*>(user);
  state->request_started = true;
  state->last_activity = absl::Now();
  return CURL_PREREQFUNC_OK;
}

bool HasHeader(const TransferRequest& request, absl::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [name](const HeaderLine& line) {
                       return absl::EqualsIgnoreCase(line.name, name);
                     });
}

// The header list: the caller's lines as given, then removals of the
// headers libcurl would add of its own accord.
curl_slist* BuildHeaderList(const TransferRequest& request) {
  curl_slist* list = nullptr;
  for (const HeaderLine& line : request.headers) {
    list = curl_slist_append(list, CurlHeaderLine(line).c_str());
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(request, name)) {
      list = curl_slist_append(list, (std::string(name) + ":").c_str());
    }
  }
  return list;
}

void SetMethod(CURL* easy, const TransferRequest& request) {
  if (request.verb == "GET" && !request.has_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.verb == "HEAD" && !request.has_body) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  if (request.has_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (request.verb != "POST") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
}

void Configure(CURL* easy, const TransferRequest& request, CURLSH* share,
               curl_slist* headers, TransferState* state) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // An https request may be redirected to https only.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                   request.secure ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl loads no CA file itself: each new connection gets the shared,
  // already parsed store of the system's and the test's certificates.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallTrustStore);
  if (!request.use_environment_proxy) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.timeouts.connect_ms));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (!request.user_agent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  // "" offers and removes every encoding libcurl supports; unset, the body
  // is handed over as the server sent it.
  if (request.decode_content)
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  SetMethod(easy, request);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnRequestStart);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, state);
}

// The pause allowed now (0: none): the send timeout while the body is going
// out, the receive timeout once it is out.
absl::Duration PauseLimit(const TransferRequest& request,
                          const TransferState& state) {
  const bool sending =
      request.has_body &&
      state.uploaded < static_cast<curl_off_t>(request.body.size());
  const DWORD ms =
      sending ? request.timeouts.send_ms : request.timeouts.receive_ms;
  return absl::Milliseconds(ms);
}

bool HeadIsFinal(const TransferState& state) { return state.head_final; }
bool HasBody(const TransferState& state) { return state.buffered() > 0; }

}  // namespace

void CancelToken::Cancel() {
  absl::MutexLock lock(&mu_);
  cancelled_.store(true, std::memory_order_release);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

bool CancelToken::Attach(CURLM* multi) {
  absl::MutexLock lock(&mu_);
  if (cancelled()) return false;
  multi_ = multi;
  return true;
}

void CancelToken::Detach(CURLM* multi) {
  absl::MutexLock lock(&mu_);
  if (multi_ == multi) multi_ = nullptr;
}

Transfer::Transfer(ConnectionPool& pool, TransferRequest request,
                   CancelToken& cancel)
    : pool_(pool), request_(std::move(request)), cancel_(cancel) {}

Transfer::~Transfer() {
  absl::MutexLock lock(&mu_);
  if (phase_ == Phase::kRunning) Release(/*keep_connection=*/false);
}

DWORD Transfer::Start(ResponseHead* head) {
  absl::MutexLock lock(&mu_);
  if (phase_ != Phase::kIdle) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
  if (!pool_.Take(request_.server_key, &channel_)) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // The easy handle of the channel's last transfer: its options go, its
  // buffers stay.
  curl_easy_reset(channel_.easy);
  headers_ = BuildHeaderList(request_);
  Configure(channel_.easy, request_, pool_.share(), headers_, &state_);
  phase_ = Phase::kRunning;
  if (curl_multi_add_handle(channel_.multi, channel_.easy) != CURLM_OK) {
    return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  }
  if (!cancel_.Attach(channel_.multi)) {
    return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  }
  const DWORD error = Drive(&HeadIsFinal);
  // A body broken after the final head fails the reads, as it would had
  // it broken later.
  if (error != 0 && !state_.head_final) return error;
  *head = state_.head;
  return 0;
}

DWORD Transfer::Read(char* buffer, size_t size, size_t* read) {
  absl::MutexLock lock(&mu_);
  *read = 0;
  if (size == 0) return 0;
  if (state_.buffered() == 0 && phase_ == Phase::kRunning) {
    Resume();
    // The time since the last read was the reader's, not the server's.
    state_.last_activity = absl::Now();
    Drive(&HasBody);
  }
  if (state_.buffered() == 0) return end_error_;
  const size_t count = std::min(size, state_.buffered());
  std::memcpy(buffer, state_.body.data() + state_.body_offset, count);
  state_.body_offset += count;
  if (state_.buffered() == 0) {
    state_.body.clear();
    state_.body_offset = 0;
  }
  *read = count;
  if (phase_ == Phase::kRunning) Resume();
  return 0;
}

DWORD Transfer::Drive(Goal goal) {
  if (phase_ != Phase::kRunning) return end_error_;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(channel_.multi, &running) != CURLM_OK) {
      return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
    if (running == 0) return Finish();
    if (goal(state_)) return 0;
    if (cancel_.cancelled()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    const DWORD error = WaitForIo();
    if (error != 0) return Fail(error);
  }
}

// Waits for I/O or a timer of libcurl, at most as long as the pause allowed
// now; ERROR_INTERNET_TIMEOUT once that pause is over.
DWORD Transfer::WaitForIo() {
  int wait_ms = kMaxPollMs;
  if (state_.request_started) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(channel_.easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    if (uploaded != state_.uploaded) {
      state_.uploaded = uploaded;
      state_.last_activity = absl::Now();
    }
    const absl::Duration limit = PauseLimit(request_, state_);
    if (limit > absl::ZeroDuration()) {
      const absl::Duration left = state_.last_activity + limit - absl::Now();
      if (left <= absl::ZeroDuration()) return ERROR_INTERNET_TIMEOUT;
      wait_ms = std::min<int64_t>(
          wait_ms,
          absl::ToInt64Milliseconds(absl::Ceil(left, absl::Milliseconds(1))));
    }
  }
  if (curl_multi_poll(channel_.multi, nullptr, 0, wait_ms, nullptr) !=
      CURLM_OK) {
    return ERROR_INTERNET_INTERNAL_ERROR;
  }
  return 0;
}

DWORD Transfer::Finish() {
  CURLcode code = CURLE_OK;
  bool done = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(channel_.multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == channel_.easy) {
      code = message->data.result;
      done = true;
    }
  }
  if (!done) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  long verify_result = X509_V_OK;
  curl_easy_getinfo(channel_.easy, CURLINFO_SSL_VERIFYRESULT, &verify_result);
  Release(/*keep_connection=*/code == CURLE_OK);
  end_error_ = code == CURLE_OK ? 0 : WininetErrorFromCurl(code, verify_result);
  return end_error_;
}

DWORD Transfer::Fail(DWORD error) {
  if (phase_ == Phase::kRunning) Release(/*keep_connection=*/false);
  phase_ = Phase::kFinished;
  end_error_ = error;
  return error;
}

void Transfer::Release(bool keep_connection) {
  cancel_.Detach(channel_.multi);
  curl_multi_remove_handle(channel_.multi, channel_.easy);
  // The easy handle keeps pointers to the header list and to `state_` until
  // the next reset; neither is used without a transfer.
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  if (keep_connection) {
    pool_.Give(request_.server_key, channel_, request_.max_idle_connections);
  } else {
    ConnectionPool::Discard(channel_);
  }
  channel_ = Channel();
  phase_ = Phase::kFinished;
}

void Transfer::Resume() {
  if (!state_.paused || state_.buffered() >= kMaxBufferedBody) return;
  state_.paused = false;
  // libcurl hands the held bytes to OnBody before this returns.
  curl_easy_pause(channel_.easy, CURLPAUSE_CONT);
}

}  // namespace kest::wininet
