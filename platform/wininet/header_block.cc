// Header block parsing: split on CRLF, then validate each line on its own.
#include "platform/wininet/header_block.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"

namespace kest::wininet {
namespace {

// RFC 9110 token characters.
bool IsTokenChar(char c) {
  return absl::ascii_isalnum(static_cast<unsigned char>(c)) ||
         absl::string_view("!#$%&'*+-.^_`|~").find(c) !=
             absl::string_view::npos;
}

bool IsValidName(absl::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Field values may hold visible characters, blanks and obs-text; no control
// character but the tab (a CR, LF or NUL here would end the line early).
bool IsValidValue(absl::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<HeaderLine>> ParseHeaderBlock(
    absl::string_view block) {
  std::vector<HeaderLine> lines;
  for (absl::string_view line : absl::StrSplit(block, "\r\n")) {
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == absl::string_view::npos) return std::nullopt;
    const absl::string_view name = line.substr(0, colon);
    const absl::string_view value =
        absl::StripAsciiWhitespace(line.substr(colon + 1));
    if (!IsValidName(name) || !IsValidValue(line.substr(colon + 1))) {
      return std::nullopt;
    }
    lines.push_back({std::string(name), std::string(value)});
  }
  return lines;
}

std::string CurlHeaderLine(const HeaderLine& line) {
  if (line.value.empty()) return absl::StrCat(line.name, ";");
  return absl::StrCat(line.name, ": ", line.value);
}

}  // namespace kest::wininet
