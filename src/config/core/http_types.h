// HTTPRequest and HTTPResponse: what the configuration core posts through its
// HTTP client and what comes back.
#ifndef KEST_CONFIG_CORE_HTTP_TYPES_H_
#define KEST_CONFIG_CORE_HTTP_TYPES_H_

#include <map>
#include <string>
#include <utility>

namespace experiments {
namespace vantarel {

// Header names are compared byte for byte: a lookup must spell the name
// exactly as sent.
using HTTPHeaders = std::map<std::string, std::string>;

struct HTTPRequest {
  HTTPRequest(std::string url, std::string body, HTTPHeaders headers)
      : url(std::move(url)),
        body(std::move(body)),
        headers(std::move(headers)) {}

  std::string url;  // Scheme, host, path and query.
  std::string body;  // The serialized server request.
  HTTPHeaders headers;
};

struct HTTPResponse {
  HTTPResponse(int status_code, std::string body, HTTPHeaders headers)
      : status_code(status_code),
        body(std::move(body)),
        headers(std::move(headers)) {}

  // The HTTP status code; a transport failure gives a code other than 200.
  int status_code;
  std::string body;
  HTTPHeaders headers;
};

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_HTTP_TYPES_H_
