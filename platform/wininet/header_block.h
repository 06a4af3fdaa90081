// Parsing of the "Name: value" header lines that callers hand to the request
// calls, refusing anything that could smuggle in further lines.
#ifndef KEST_PLATFORM_WININET_HEADER_BLOCK_H_
#define KEST_PLATFORM_WININET_HEADER_BLOCK_H_

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"

namespace kest::wininet {

struct HeaderLine {
  std::string name;   // case kept as given
  std::string value;  // without surrounding blanks
};

// The lines of `block` (separated by CRLF; the last one may lack it; empty
// lines are skipped), or nullopt when a line holds a CR, LF or NUL of its
// own, another control character, no colon, or a name that is not an HTTP
// token (which also refuses folded continuation lines).
std::optional<std::vector<HeaderLine>> ParseHeaderBlock(
    absl::string_view block);

// The line as libcurl takes a header to send: "Name: value", or "Name;" for
// an empty value (libcurl reads "Name:" as "do not send Name").
std::string CurlHeaderLine(const HeaderLine& line);

}  // namespace kest::wininet

#endif  // KEST_PLATFORM_WININET_HEADER_BLOCK_H_
