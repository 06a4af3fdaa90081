// A transfer runs one easy handle on a pooled multi handle, polling so that
// cancellation and the pause timeouts (send, receive) act without delay.
#include "platform/wininet/transfer.h"

#include <openssl/x509_vfy.h>

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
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

// What the callbacks gather while libcurl runs (all on the calling thread).
struct TransferState {
  TransferResult result;
  bool in_head = false;          // between a status line and its blank line
  bool request_started = false;  // connected (and TLS done): pauses count
  absl::Time last_activity;
  curl_off_t uploaded = 0;
};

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
    state->result.header_lines.clear();
    state->result.body.clear();
    state->in_head = true;
  }
  if (line.empty()) {
    state->in_head = false;
  } else if (state->in_head) {
    state->result.header_lines.emplace_back(line);
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  state->last_activity = absl::Now();
  state->result.body.append(data, size * count);
  return size * count;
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

// Drives the transfer to its end; the WinINet error of an early stop, or
// the libcurl result in `*code`.
DWORD Drive(CURLM* multi, CURL* easy, const TransferRequest& request,
            TransferState& state, CancelToken& cancel, CURLcode* code) {
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      return ERROR_INTERNET_INTERNAL_ERROR;
    }
    if (running == 0) break;
    if (cancel.cancelled()) return ERROR_INTERNET_OPERATION_CANCELLED;
    int wait_ms = kMaxPollMs;
    if (state.request_started) {
      curl_off_t uploaded = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
      if (uploaded != state.uploaded) {
        state.uploaded = uploaded;
        state.last_activity = absl::Now();
      }
      const absl::Duration limit = PauseLimit(request, state);
      if (limit > absl::ZeroDuration()) {
        const absl::Duration left = state.last_activity + limit - absl::Now();
        if (left <= absl::ZeroDuration()) return ERROR_INTERNET_TIMEOUT;
        wait_ms = std::min<int64_t>(
            wait_ms,
            absl::ToInt64Milliseconds(absl::Ceil(left, absl::Milliseconds(1))));
      }
    }
    if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      return ERROR_INTERNET_INTERNAL_ERROR;
    }
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      *code = message->data.result;
      return 0;
    }
  }
  return ERROR_INTERNET_INTERNAL_ERROR;
}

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

void CancelToken::Detach() {
  absl::MutexLock lock(&mu_);
  multi_ = nullptr;
}

TransferResult RunTransfer(ConnectionPool& pool, const TransferRequest& request,
                           CancelToken& cancel) {
  TransferResult failed;
  Channel channel;
  if (!pool.Take(request.server_key, &channel)) {
    failed.error = ERROR_NOT_ENOUGH_MEMORY;
    return failed;
  }
  CURLM* multi = channel.multi;
  CURL* easy = channel.easy;
  // The easy handle of the channel's last transfer: its options go, its
  // buffers stay.
  curl_easy_reset(easy);
  TransferState state;
  curl_slist* headers = BuildHeaderList(request);
  Configure(easy, request, pool.share(), headers, &state);

  DWORD error = ERROR_INTERNET_OPERATION_CANCELLED;
  CURLcode code = CURLE_OK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    error = ERROR_INTERNET_INTERNAL_ERROR;
  } else {
    if (cancel.Attach(multi)) {
      error = Drive(multi, easy, request, state, cancel, &code);
      cancel.Detach();
    }
    // Removing a handle before its end closes its connection, so a cut
    // exchange never leaves a half-read connection for reuse.
    curl_multi_remove_handle(multi, easy);
  }
  long verify_result = X509_V_OK;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify_result);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The handle keeps pointers to the header list and to `state` until the
  // next reset; neither is used without a transfer.
  curl_slist_free_all(headers);
  pool.Give(request.server_key, channel, request.max_idle_connections);

  if (error == 0 && code != CURLE_OK)
    error = WininetErrorFromCurl(code, verify_result);
  if (error != 0) {
    failed.error = error;
    return failed;
  }
  state.result.status = static_cast<DWORD>(status);
  return std::move(state.result);
}

}  // namespace kest::wininet
