// Text form of a ResponseInfo for failure messages and logs.
#include "net/network/response_info.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "net/base/escape_string.h"

namespace orvo::net {

// Builds one line of text from the fields except platform_error, then one indented line per
// header; null or empty headers add nothing before the closing bracket.
std::string ResponseInfo::ToString() const {
  std::string header_text;
  if (headers != nullptr && !headers->lines.empty()) {
    // StrJoin separates only between lines, so the first needs its own prefix.
    header_text =
        absl::StrCat("\n\t\t", absl::StrJoin(headers->lines, "\n\t\t"));
  }
  return absl::StrCat("ResponseInfo[id: ", request_id, ", type: ", type,
                      ", code: ", code, ", description: \"",
                      orvo::base::EscapeString(description),
                      "\", headers: ", header_text, "]");
}

}  // namespace orvo::net
