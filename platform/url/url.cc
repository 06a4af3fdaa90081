// URL parsing with libcurl's URL API, then canonicalization: lower-case scheme
// and host, IDNA of the host, default port dropped, escapes normalized.
#include "platform/url/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/url/idna.h"

namespace kest::url {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

enum class Component { kPath, kQuery, kFragment };

bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ToUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char ToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLower(std::string text) {
  for (char& c : text) c = ToLower(c);
  return text;
}

// The index of the ":" that ends a leading scheme, or 0 when there is none.
size_t SchemeEnd(std::string_view text) {
  if (text.empty() || !IsAsciiAlpha(text[0])) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' &&
        c != '.') {
      return 0;
    }
  }
  return 0;
}

// Whether a byte of the given component is percent-escaped: controls, space,
// non-ASCII bytes, and the characters each component cannot carry literally.
bool MustEscape(Component component, unsigned char c) {
  if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>') return true;
  switch (component) {
    case Component::kPath:
      return c == '`' || c == '{' || c == '}';
    case Component::kQuery:
      return false;
    case Component::kFragment:
      return c == '`';
  }
  return false;
}

void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xf]);
}

// The text with path, query and fragment bytes escaped where they must be, so
// that libcurl accepts them; the scheme and authority are left for libcurl to
// judge (a space there stays and makes the URL invalid). Nullopt for text
// without a scheme or with a NUL byte before the path.
std::optional<std::string> EscapeAfterAuthority(std::string_view text) {
  size_t scheme_end = SchemeEnd(text);
  if (scheme_end == 0) return std::nullopt;
  // A file URL's authority is what stands between "//" and the next "/",
  // usually nothing; other schemes' host follows any number of slashes.
  // Without "//" a file URL has no authority: all of it is path.
  size_t authority = scheme_end + 1;
  bool has_authority = true;
  if (ToLower(std::string(text.substr(0, scheme_end))) == "file") {
    has_authority = text.substr(authority, 2) == "//";
    if (has_authority) authority += 2;
  } else {
    authority = std::min(text.find_first_not_of('/', authority), text.size());
  }
  size_t end = has_authority
                   ? std::min(text.find_first_of("/?#", authority), text.size())
                   : authority;
  if (text.substr(0, end).find('\0') != std::string_view::npos)
    return std::nullopt;

  std::string out(text.substr(0, end));
  Component component = Component::kPath;
  for (size_t i = end; i < text.size(); ++i) {
    char c = text[i];
    if (c == '?' && component == Component::kPath) {
      component = Component::kQuery;
    } else if (c == '#' && component != Component::kFragment) {
      component = Component::kFragment;
    } else if (MustEscape(component, static_cast<unsigned char>(c))) {
      AppendEscaped(out, static_cast<unsigned char>(c));
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Upper-cases the two hex digits of every percent-escape ("%2f" -> "%2F").
std::string UpperCaseEscapes(std::string text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      text[i + 1] = ToUpper(text[i + 1]);
      text[i + 2] = ToUpper(text[i + 2]);
      i += 2;
    }
  }
  return text;
}

// A fresh handle holding the parsed text, or null. Schemes libcurl cannot
// fetch are accepted on a second try, as the URL object is not only for
// fetching.
CurlUrl ParseWithCurl(const std::string& text) {
  for (unsigned int flags :
       {0u, static_cast<unsigned int>(CURLU_NON_SUPPORT_SCHEME)}) {
    CurlUrl handle(curl_url());
    if (handle == nullptr) return nullptr;
    CURLUcode rc =
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags);
    if (rc == CURLUE_OK) return handle;
    if (rc != CURLUE_UNSUPPORTED_SCHEME) return nullptr;
  }
  return nullptr;
}

std::optional<std::string> GetPart(const CurlUrl& handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK ||
      value == nullptr) {
    return std::nullopt;
  }
  std::string result(value);
  curl_free(value);
  return result;
}

int DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return PORT_UNSPECIFIED;
}

bool IsHttpScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// The canonical host: IPv6 literals as libcurl normalized them, other names
// through IDNA. Nullopt when the host is not acceptable.
std::optional<std::string> CanonicalHost(const std::string& host) {
  if (!host.empty() && host.front() == '[') return ToLower(host);
  return HostToAscii(host);
}

}  // namespace

Url::Url(std::string_view text) : Url(text, /*check_spec=*/true) {}

Url::Url(std::string_view text, bool check_spec) {
  std::optional<std::string> escaped = EscapeAfterAuthority(text);
  if (!escaped) return;
  CurlUrl handle = ParseWithCurl(*escaped);
  if (handle == nullptr) return;
  // A zone index cannot be carried in the host; such URLs are refused.
  if (GetPart(handle, CURLUPART_ZONEID)) return;

  std::optional<std::string> scheme = GetPart(handle, CURLUPART_SCHEME);
  if (!scheme) return;
  std::string canonical_scheme = ToLower(*scheme);

  std::string canonical_host;
  if (std::optional<std::string> host = GetPart(handle, CURLUPART_HOST)) {
    std::optional<std::string> canonical = CanonicalHost(*host);
    if (!canonical) return;
    canonical_host = std::move(*canonical);
  } else if (IsHttpScheme(canonical_scheme)) {
    return;
  }

  int explicit_port = PORT_UNSPECIFIED;
  if (std::optional<std::string> port = GetPart(handle, CURLUPART_PORT)) {
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(),
                                     explicit_port);
    if (ec != std::errc() || end != port->data() + port->size() ||
        explicit_port < 0 || explicit_port > 65535) {
      return;
    }
  }

  std::string path =
      UpperCaseEscapes(GetPart(handle, CURLUPART_PATH).value_or(""));
  if (path.empty() && IsHttpScheme(canonical_scheme)) path.push_back('/');
  // The canonical text puts the path after an authority, where it must
  // begin with "/": "file:p//h" would otherwise read back with "p" as its
  // host.
  if (!path.empty() && path.front() != '/') path.insert(0, 1, '/');
  std::optional<std::string> query = GetPart(handle, CURLUPART_QUERY);
  std::optional<std::string> fragment = GetPart(handle, CURLUPART_FRAGMENT);
  std::optional<std::string> user = GetPart(handle, CURLUPART_USER);
  std::optional<std::string> password = GetPart(handle, CURLUPART_PASSWORD);

  valid_ = true;
  scheme_ = std::move(canonical_scheme);
  host_ = std::move(canonical_host);
  int_port_ = explicit_port;
  if (explicit_port != PORT_UNSPECIFIED &&
      explicit_port != DefaultPort(scheme_)) {
    port_ = std::to_string(explicit_port);
  }
  path_ = std::move(path);
  has_query_ = query.has_value();
  if (query) query_ = UpperCaseEscapes(std::move(*query));
  has_ref_ = fragment.has_value();
  if (fragment) ref_ = UpperCaseEscapes(std::move(*fragment));

  spec_ = scheme_ + "://";
  if (user || password) {
    spec_ += user.value_or("");
    if (password) spec_ += ":" + *password;
    spec_ += "@";
  }
  spec_ += host_;
  if (!port_.empty()) spec_ += ":" + port_;
  spec_ += path_;
  if (has_query_) spec_ += "?" + query_;
  if (has_ref_) spec_ += "#" + ref_;
  // The canonical text must read back as itself. Some texts only reach their
  // canonical form on a second reading (a host that is an IPv4 number once
  // unescaped, "http://%33%38%32/"); some canonical texts libcurl refuses
  // (a file URL with a drive letter or without a path): those are invalid.
  if (check_spec) {
    Url again(spec_, /*check_spec=*/false);
    if (again.spec_ != spec_) {
      const Url third(again.spec_, /*check_spec=*/false);
      if (!again.valid_ || third.spec_ != again.spec_) again = Url();
      *this = std::move(again);
    }
  }
}

int Url::EffectiveIntPort() const {
  if (!valid_) return PORT_UNSPECIFIED;
  if (int_port_ != PORT_UNSPECIFIED) return int_port_;
  return DefaultPort(scheme_);
}

std::unique_ptr<Url> MakeUrl(const char* text, size_t length) {
  if (text == nullptr) return std::make_unique<Url>();
  return std::make_unique<Url>(std::string_view(text, length));
}

}  // namespace kest::url
