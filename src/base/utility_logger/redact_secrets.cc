// Replaces secret values in utility log lines by "<Redacted>".
#include "base/utility_logger/redact_secrets.h"

#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/string_view.h"

namespace tarno {
namespace internal {
namespace {

constexpr absl::string_view kRedacted = "<Redacted>";

// Matched with their exact letter case, in this order.
constexpr absl::string_view kSecretKeys[] = {
    "access_token=",
    "refresh_token=",
    "client_secret=",
    "client_id=",
    "resourcekey=",
    "code_challenge=",
    "code_verifier=",
    "X-Qarn-Velmo-Resource-Keys=",
    "x-qarn-velmo-resource-keys=",
    "resource_key:",
};

constexpr absl::string_view kAuthorization = "authorization:";
constexpr absl::string_view kBearer = "bearer";

// What ends a value.
constexpr absl::string_view kValueEnd = "\t\n\r &";

size_t SkipWhitespace(const std::string& text, size_t pos) {
  while (pos < text.size() && absl::ascii_isspace(text[pos])) ++pos;
  return pos;
}

size_t SkipBlanks(const std::string& text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

size_t ValueEnd(const std::string& text, size_t pos) {
  const size_t end =
      text.find_first_of(kValueEnd.data(), pos, kValueEnd.size());
  return end == std::string::npos ? text.size() : end;
}

// Replaces text[begin, end) when it is not empty; returns where the scan goes
// on.
size_t ReplaceValue(std::string* text, size_t begin, size_t end) {
  if (begin == end) return begin;
  text->replace(begin, end - begin, kRedacted.data(), kRedacted.size());
  return begin + kRedacted.size();
}

void RedactKey(std::string* text, absl::string_view key) {
  size_t pos = 0;
  while ((pos = text->find(key.data(), pos, key.size())) != std::string::npos) {
    const size_t value = SkipWhitespace(*text, pos + key.size());
    pos = ReplaceValue(text, value, ValueEnd(*text, value));
  }
}

size_t FindAuthorization(const std::string& text, size_t pos) {
  for (; pos + kAuthorization.size() <= text.size(); ++pos) {
    if (absl::EqualsIgnoreCase(
            absl::string_view(text).substr(pos, kAuthorization.size()),
            kAuthorization)) {
      return pos;
    }
  }
  return std::string::npos;
}

// Redacts the credentials of one "Authorization:" header value at `pos` and
// returns where the scan goes on. A bearer token is whatever follows the
// word; another scheme keeps its word and loses the token after it; a lone
// token is taken as the credentials.
size_t RedactAuthorizationValue(std::string* text, size_t pos) {
  pos = SkipWhitespace(*text, pos);
  if (absl::EqualsIgnoreCase(
          absl::string_view(*text).substr(pos, kBearer.size()), kBearer)) {
    const size_t value = SkipWhitespace(*text, pos + kBearer.size());
    return ReplaceValue(text, value, ValueEnd(*text, value));
  }
  const size_t scheme_end = ValueEnd(*text, pos);
  if (scheme_end == pos) return pos;
  const size_t credentials = SkipBlanks(*text, scheme_end);
  const size_t credentials_end = ValueEnd(*text, credentials);
  if (credentials > scheme_end && credentials_end > credentials) {
    return ReplaceValue(text, credentials, credentials_end);
  }
  return ReplaceValue(text, pos, scheme_end);
}

}  // namespace

void RedactSecrets(std::string* text) {
  for (absl::string_view key : kSecretKeys) RedactKey(text, key);
  size_t pos = 0;
  while ((pos = FindAuthorization(*text, pos)) != std::string::npos) {
    pos = RedactAuthorizationValue(text, pos + kAuthorization.size());
  }
}

}  // namespace internal
}  // namespace tarno
