// POSTs through a WinINet network manager and the mapping of its outcomes
// to responses and statuses.
#include "net/http/orvo_http_client.h"

#include <utility>

#include "base/status/status.h"
#include "net/base/allocation_manager.h"
#include "net/network/make_url.h"
#include "net/network/network_request.h"

namespace wireless_halvern_kest_kestlog {

OrvoHttpClient::OrvoHttpClient()
    : OrvoHttpClient(orvo::net::MakeWindowsNetworkManager(
          orvo::base::GetAllocationManager()->GetDefaultAllocatorForLifetime(
              orvo::base::kLongTerm))) {}

OrvoHttpClient::OrvoHttpClient(
    orvo::base::ReferentPtr<orvo::net::WindowsNetworkManager> manager)
    : manager_(std::move(manager)) {}

OrvoHttpClient::~OrvoHttpClient() {
  // Cancelling comes before the manager is let go, so the completions it triggers run while
  // manager_ is still set.
  manager_->CancelAllRequests();
  manager_.Reset();
}

HttpClient::CancelFunction OrvoHttpClient::SendPostHttpRequestAsync(
    std::string url, std::string body,
    std::map<std::string, std::string> headers, Completion completion) {
  orvo::net::NetworkRequest request;
  request.method = orvo::net::kMethodPost;
  request.headers = std::move(headers);
  request.body = std::move(body);
  std::unique_ptr<kest::url::Url> parsed = orvo::net::MakeUrl(url);
  // The callback captures only the completion, not this client, and turns the manager's outcome
  // into a StatusOr before passing it on.
  const int32_t id = manager_->Send(
      parsed, request,
      [completion = std::move(completion)](
          std::string response_body, const orvo::net::ResponseInfo& info) {
        completion(HandleFetchResponse(std::move(response_body), info));
      });
  // The function holds a bare this and the request's id, so it does not extend the life of the
  // client or its manager.
  return [this, id] {
    if (manager_ != nullptr) manager_->CancelRequest(id);
  };
}

absl::StatusOr<HttpClient::HttpResponse> HandleFetchResponse(
    std::string body, const orvo::net::ResponseInfo& info) {
  // Any type but kResultNoResponse counts as a response, so an HTTP error such as 404 returns an
  // OK StatusOr with status_code 404. In the other case info.code tells the kind of failure and
  // the body is dropped.
  if (info.type != orvo::net::kResultNoResponse) {
    HttpClient::HttpResponse response;
    response.status_code = info.code;
    response.body = std::move(body);
    if (info.headers != nullptr) {
      ParseResponseHeaders(info.headers->lines, &response.headers,
                           &response.unparsed_headers);
    }
    return response;
  }
  absl::StatusCode code = absl::StatusCode::kUnknown;
  if (info.code == orvo::net::kResultCancelled) {
    code = absl::StatusCode::kCancelled;
  } else if (info.code == orvo::net::kResultFailed) {
    code = absl::StatusCode::kInternal;
  }
  return util::MakeStatus(code, info.ToString());
}

void ParseResponseHeaders(const std::vector<std::string>& lines,
                          std::map<std::string, std::string>* headers,
                          std::vector<std::string>* unparsed_headers) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // For "Content-Type: text/html" the name is "Content-Type" and the value is " text/html",
    // leading space included. Later colons stay in the value, so "Host: a:80" gives " a:80".
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      (*headers)[line.substr(0, colon)] = line.substr(colon + 1);
    } else if (i == 0 && line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
      continue;  // The status line.
    } else {
      // This takes an empty line too, and a line beginning "HTTP/" without a colon that is not the
      // first.
      unparsed_headers->push_back(line);
    }
  }
}

}  // namespace wireless_halvern_kest_kestlog
