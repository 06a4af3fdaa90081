// HttpClient over the portable network stack: each POST goes through a
// WinINet network manager of this client's own.
#ifndef KEST_NET_HTTP_ORVO_HTTP_CLIENT_H_
#define KEST_NET_HTTP_ORVO_HTTP_CLIENT_H_

#include <map>
#include <string>
#include <vector>

#include "net/base/shareable.h"
#include "net/http/http_client.h"
#include "net/network/response_info.h"
#include "net/network/windows_network_manager.h"

namespace wireless_halvern_kest_kestlog {

class OrvoHttpClient : public HttpClient {
 public:
  OrvoHttpClient();
  // Uses `manager` (tests: scripted WinINet calls, short timeouts).
  explicit OrvoHttpClient(
      orvo::base::ReferentPtr<orvo::net::WindowsNetworkManager> manager);
  // Cancels every request still in flight (each completes with CANCELLED
  // first). Never from one of this client's completions.
  ~OrvoHttpClient() override;

  OrvoHttpClient(const OrvoHttpClient&) = delete;
  OrvoHttpClient& operator=(const OrvoHttpClient&) = delete;

  // The cancel function may be called only while this client exists.
  CancelFunction SendPostHttpRequestAsync(
      std::string url, std::string body,
      std::map<std::string, std::string> headers,
      Completion completion) override;

 private:
  orvo::base::ReferentPtr<orvo::net::WindowsNetworkManager> manager_;
};

// Header lines into a map (split at the first ':', nothing trimmed, a later
// name replacing an earlier one) and the lines without ':'; a first line
// beginning "HTTP/" is the status line and is dropped.
void ParseResponseHeaders(const std::vector<std::string>& lines,
                          std::map<std::string, std::string>* headers,
                          std::vector<std::string>* unparsed_headers);

// What a request's completion receives from the manager: a response, or a
// failure (CANCELLED, INTERNAL, UNKNOWN) whose message is the info's text.
absl::StatusOr<HttpClient::HttpResponse> HandleFetchResponse(
    std::string body, const orvo::net::ResponseInfo& info);

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_NET_HTTP_ORVO_HTTP_CLIENT_H_
