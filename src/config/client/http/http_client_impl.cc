// The HTTP component: bearer tokens on every post, network results turned
// into the core's responses, and the token refresh through a hand-off queue.
#include "config/client/http/http_client_impl.h"

#include <cstdint>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/time/time.h"
#include "base/status/source_location.h"
#include "base/status/status.h"
#include "base/time/real_time_steady_clock.h"
#include "config/client/blocking_queue/blocking_queue.h"
#include "net/base/allocation_manager.h"
#include "net/network/make_url.h"
#include "net/network/network_request.h"
#include "net/network/windows_network_manager.h"

namespace portablevantarel {
namespace components {
namespace {

using ::experiments::vantarel::AccountTokens;
using ::experiments::vantarel::HTTPHeaders;
using ::experiments::vantarel::HTTPRequest;
using ::experiments::vantarel::HTTPResponse;
using ::experiments::vantarel::Logger;

// Reported as the source of each log line in place of __FILE__, so the build directory does not
// show in the log.
constexpr char kSourceFile[] =
    "games/portablevantarel/components/http_client_impl.cc";

using TokenAnswer = absl::StatusOr<std::pair<std::string, std::string>>;
using TokenQueue = tarno::util::BlockingQueue<TokenAnswer>;

// A WinINet network manager seen through the shared pointer that the
// component holds; the last owner drops the manager's counted reference.
std::shared_ptr<orvo::net::NetworkInterface> MakeNetworkManager() {
  orvo::base::ReferentPtr<orvo::net::WindowsNetworkManager> manager =
      orvo::net::MakeWindowsNetworkManager(
          orvo::base::GetAllocationManager()->GetDefaultAllocator());
  orvo::net::NetworkInterface* raw = manager.get();
  // The deleter ignores the raw pointer and resets its own captured reference, which is why the
  // lambda has to be mutable.
  return std::shared_ptr<orvo::net::NetworkInterface>(
      raw, [manager](orvo::net::NetworkInterface*) mutable { manager.Reset(); });
}

// Tokens "tok-1" and "tok-2" give "Bearer tok-1+tok-2"; the account names stay out of the header.
// Post calls this only with a non-empty list, as an empty one would give a bare "Bearer ".
std::string AuthorizationValue(const AccountTokens& tokens) {
  return absl::StrCat(
      "Bearer ",
      absl::StrJoin(tokens, "+",
                    [](std::string* out,
                       const std::pair<std::string, std::string>& entry) {
                      out->append(entry.second);
                    }));
}

}  // namespace

HTTPClientImpl::HTTPClientImpl(Logger* logger,
                               NetworkEventCallable on_network_event)
    : HTTPClientImpl(logger, std::move(on_network_event), MakeNetworkManager(),
                     tarno::util::GetRealTimeSteadyClock()) {}

HTTPClientImpl::HTTPClientImpl(
    Logger* logger, NetworkEventCallable on_network_event,
    std::shared_ptr<orvo::net::NetworkInterface> network,
    tarno::util::SteadyClock* clock)
    : logger_(logger),
      on_network_event_(std::move(on_network_event)),
      network_(std::move(network)),
      clock_(clock) {}

// Completions hold a raw this, so they must all have run before the members go away. After an
// explicit Shutdown this second call finds no manager and does nothing.
HTTPClientImpl::~HTTPClientImpl() { Shutdown(); }

void HTTPClientImpl::Log(int severity, const std::string& message, int line) {
  logger_->Log(severity, message,
               absl::SourceLocation(static_cast<uint32_t>(line), kSourceFile));
}

void HTTPClientImpl::Post(HTTPRequest request, Completion completion) {
  std::shared_ptr<orvo::net::NetworkInterface> network;
  {
    // The local copy keeps the manager alive through Send even if Shutdown clears network_ in the
    // meantime.
    absl::MutexLock lock(&network_mu_);
    network = network_;
  }
  if (network == nullptr) {
    Log(Logger::kWarning, "HTTPClientImpl: Post called after Shutdown is ignored",
        __LINE__);
    return;
  }

  orvo::net::NetworkRequest network_request;
  network_request.method = orvo::net::kMethodPost;
  network_request.headers = std::move(request.headers);
  network_request.body = std::move(request.body);
  // Remembered for this request, because a refresh may change the tokens before the response
  // arrives.
  bool authorization_sent = false;
  {
    absl::MutexLock lock(&mu_);
    if (!account_tokens_.empty()) {
      // Replaces an Authorization header the caller may have set. Without tokens the caller's
      // headers go out as they are.
      network_request.headers["Authorization"] =
          AuthorizationValue(account_tokens_);
      authorization_sent = true;
    }
  }

  const tarno::util::SteadyTimePoint start = clock_->SteadyNow();
  std::unique_ptr<kest::url::Url> url = orvo::net::MakeUrl(request.url);
  // The manager calls the completion exactly once, also for a request it
  // refuses or cancels, so the returned id is not needed.
  network->Send(url, network_request,
                [this, completion = std::move(completion), authorization_sent,
                 start](std::string body, const orvo::net::ResponseInfo& info) {
                  completion(ConvertResponse(std::move(body), info,
                                             authorization_sent, start));
                });
}

HTTPResponse HTTPClientImpl::ConvertResponse(
    std::string body, const orvo::net::ResponseInfo& info,
    bool authorization_sent, tarno::util::SteadyTimePoint start) {
  HTTPHeaders headers;
  // Without headers from the manager, the response simply carries an empty set.
  if (info.headers != nullptr) {
    const std::vector<std::string>& lines = info.headers->lines;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (absl::StripAsciiWhitespace(line).empty()) continue;
      // The first colon splits the line, so a value may contain more of them: "X-Time: 10:20"
      // becomes "X-Time" and "10:20". A repeated name keeps its last value.
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        headers[line.substr(0, colon)] = std::string(
            absl::StripAsciiWhitespace(absl::string_view(line).substr(colon + 1)));
      } else if (i == 0 && absl::StartsWith(line, "HTTP/")) {
        continue;  // The status line.
      } else {
        // An unreadable line is dropped with a warning and the remaining lines are still
        // converted.
        Log(Logger::kWarning,
            RedactTokens(
                absl::StrCat("HTTPClientImpl: Failed parsing response header: ",
                             line),
                {}),
            __LINE__);
      }
    }
  }

  NetworkEvent event;
  event.code = info.code;
  event.platform_error = info.platform_error;
  event.authorization_sent = authorization_sent;
  event.elapsed_ms = absl::ToInt64Milliseconds(
      tarno::util::SteadyTimeDifference(clock_->SteadyNow(), start));
  // Called with neither mutex held, and before Post's lambda passes the response on, so the host
  // learns of the event ahead of the caller's completion.
  on_network_event_(event);

  // Covers transport codes as well as HTTP ones. It only logs; the response is still returned with
  // its code and body.
  if (info.code != 200) {
    Log(Logger::kWarning,
        absl::StrCat("HTTPClientImpl: Response with status code: ", info.code,
                     " (type: ", info.type, ")"),
        __LINE__);
  }
  return HTTPResponse(info.code, std::move(body), std::move(headers));
}

std::vector<std::string> HTTPClientImpl::RefreshAccessTokens() {
  // This frame holds the only lasting reference, since the callbacks keep weak ones. A provider
  // can therefore answer on this thread or another, and the queue still goes away with the
  // refresh.
  auto queue = std::make_shared<TokenQueue>(clock_);
  int asked = 0;
  {
    // Held while the providers run, so a provider must not call anything that takes mu_, such as
    // Post, on this thread. Answering is fine, as that only touches the queue.
    absl::MutexLock lock(&mu_);
    for (const auto& [account, provider] : token_providers_) {
      std::weak_ptr<TokenQueue> weak_queue = queue;
      // The init-capture copies the account name: a structured binding cannot be captured by plain
      // name in C++17, and the answer may come after the map entry is gone.
      provider([account = account,
                weak_queue](absl::StatusOr<std::string> token) {
        // The refresh that asked may be over (a provider that answered
        // twice); the answer is then dropped.
        std::shared_ptr<TokenQueue> queue = weak_queue.lock();
        if (queue == nullptr) return;
        if (token.ok()) {
          queue->Push(std::make_pair(account, *std::move(token)));
        } else {
          queue->Push(token.status());
        }
      });
      ++asked;
    }
  }

  AccountTokens tokens;
  std::vector<std::string> account_ids;
  std::vector<absl::Status> failures;
  // Pops once per provider asked, counted above because the map may be replaced once mu_ is
  // released. Posts continue with the old tokens during the wait, and a provider that does not
  // answer keeps it waiting. With no providers the loop is skipped.
  for (int i = 0; i < asked; ++i) {
    TokenAnswer answer = queue->Pop(absl::InfiniteDuration());
    if (answer.ok()) {
      // Copies the name before the next line moves the whole pair away.
      account_ids.push_back(answer->first);
      tokens.push_back(*std::move(answer));
    } else {
      failures.push_back(answer.status());
    }
  }
  // Logged once every token is in, so that the new ones are masked too.
  for (const absl::Status& failure : failures) {
    Log(Logger::kError,
        RedactTokens(absl::StrCat("Failed to refresh access token with status: ",
                                  util::StatusToStringWithoutLocations(failure)),
                     tokens),
        __LINE__);
  }

  absl::MutexLock lock(&mu_);
  // Replaces the list instead of merging: if accounts a and b had tokens and b now fails, only a's
  // is sent. If all fail, Post sends no Authorization header of its own.
  account_tokens_ = std::move(tokens);
  return account_ids;
}

// Leaves account_tokens_ alone, so posts keep using the previous tokens, even those of removed
// accounts, until the next RefreshAccessTokens.
void HTTPClientImpl::UpdateAccountTokenProviders(
    MapView<AccessTokenProvider> providers) {
  absl::MutexLock lock(&mu_);
  token_providers_.clear();
  for (const auto& [account, provider] : providers) {
    token_providers_.insert_or_assign(std::string(account), provider);
  }
}

void HTTPClientImpl::Shutdown() {
  std::shared_ptr<orvo::net::NetworkInterface> network;
  {
    absl::MutexLock lock(&network_mu_);
    network = std::move(network_);
    network_ = nullptr;
  }
  // Outside the lock: CancelAllRequests waits for every completion, and a
  // Post meanwhile finds the pointer cleared instead of waiting behind it.
  if (network != nullptr) network->CancelAllRequests();
}

std::string HTTPClientImpl::RedactTokens(std::string text,
                                         const AccountTokens& extra) {
  std::vector<std::string> secrets;
  {
    // Only the copying needs the lock; the replacing below runs without it.
    absl::MutexLock lock(&mu_);
    for (const auto& [account, token] : account_tokens_) secrets.push_back(token);
  }
  // The tokens of a refresh still in progress, which are not yet in account_tokens_.
  for (const auto& [account, token] : extra) secrets.push_back(token);
  for (const std::string& secret : secrets) {
    // With "tok-1" known, "bad token tok-1" becomes "bad token <Redacted>". An empty token leaves
    // nothing to mask.
    if (!secret.empty()) absl::StrReplaceAll({{secret, "<Redacted>"}}, &text);
  }
  return text;
}

}  // namespace components
}  // namespace portablevantarel
