// tarno::internal::RedactSecrets: hides tokens, secrets and authorization
// values in a log line.
#ifndef KEST_BASE_UTILITY_LOGGER_REDACT_SECRETS_H_
#define KEST_BASE_UTILITY_LOGGER_REDACT_SECRETS_H_

#include <string>

namespace tarno {
namespace internal {

// Replaces in place, by "<Redacted>", every non-empty value after a known
// secret key ("access_token=", "client_secret=", ...) and the credentials
// after "Authorization:" in any letter case. A value runs to the next tab,
// line feed, carriage return, blank or '&', or to the end.
void RedactSecrets(std::string* text);

}  // namespace internal
}  // namespace tarno

#endif  // KEST_BASE_UTILITY_LOGGER_REDACT_SECRETS_H_
