// What a request's completion receives: the outcome and, when the server sent
// any, its raw header lines shared without copying.
#ifndef KEST_NET_NETWORK_RESPONSE_INFO_H_
#define KEST_NET_NETWORK_RESPONSE_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "net/base/shareable.h"

namespace orvo::net {

// The raw response header lines as the platform reported them, status line
// first. Made only when there is at least one line.
class SharedHeaders : public orvo::base::Shareable {
 public:
  explicit SharedHeaders(std::vector<std::string> lines)
      : lines(std::move(lines)) {}

  const std::vector<std::string> lines;
};

struct ResponseInfo {
  int32_t request_id = 0;
  int32_t type = 0;
  int32_t code = 0;
  std::string description;
  int32_t platform_error = 0;
  orvo::base::ReferentPtr<SharedHeaders> headers;  // Null without lines.

  // "ResponseInfo[id: 7, type: 0, code: 1, description: \"\", headers: ]";
  // the description is escaped, and each header line follows "\n\t\t".
  std::string ToString() const;
};

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_RESPONSE_INFO_H_
