// A parsed, canonical URL: an immutable value that the network stack reads
// its spec, scheme, host, port, path, query and fragment from.
#ifndef KEST_PLATFORM_URL_URL_H_
#define KEST_PLATFORM_URL_URL_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kest::url {

// The effective port of a URL with no explicit port and no known default.
inline constexpr int PORT_UNSPECIFIED = -1;

// Parsing never fails: text that is not a valid absolute URL gives an invalid
// URL whose every part is empty. Safe to share between threads (const only).
class Url {
 public:
  // An invalid, empty URL.
  Url() = default;
  explicit Url(std::string_view text);

  Url(const Url&) = default;
  Url& operator=(const Url&) = default;
  Url(Url&&) = default;
  Url& operator=(Url&&) = default;

  bool is_valid() const { return valid_; }

  // The canonical text; empty for an invalid URL.
  const std::string& spec() const { return spec_; }

  // Lower case.
  const std::string& scheme() const { return scheme_; }

  // Lower case, internationalized names in their ASCII (punycode) form, IPv6
  // literals in brackets.
  const std::string& host() const { return host_; }

  // The explicit port in decimal; empty when absent or the scheme's default.
  const std::string& port() const { return port_; }

  // The explicit port, else the scheme's default (http 80, https 443), else
  // PORT_UNSPECIFIED.
  int EffectiveIntPort() const;

  // Percent-escaped, upper-case escapes; "/" at least for http and https.
  const std::string& path() const { return path_; }

  // Without the "?"; empty when absent or empty (see has_query).
  const std::string& query() const { return query_; }
  bool has_query() const { return has_query_; }

  // The fragment without the "#".
  const std::string& ref() const { return ref_; }
  bool has_ref() const { return has_ref_; }

 private:
  // With `check_spec`, the URL is the one that its spec parses back to, and
  // invalid when there is none.
  Url(std::string_view text, bool check_spec);

  bool valid_ = false;
  std::string spec_;
  std::string scheme_;
  std::string host_;
  std::string port_;
  int int_port_ = PORT_UNSPECIFIED;  // Explicit port, default included.
  std::string path_;
  std::string query_;
  std::string ref_;
  bool has_query_ = false;
  bool has_ref_ = false;
};

// A new URL parsed from `length` bytes at `text` (null text reads as empty).
// Never fails and does not check validity: ask the result's is_valid().
std::unique_ptr<Url> MakeUrl(const char* text, size_t length);

}  // namespace kest::url

#endif  // KEST_PLATFORM_URL_URL_H_
