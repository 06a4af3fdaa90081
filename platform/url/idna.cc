// Host name IDNA through ICU's UTS #46 implementation, opened once per process.
#include "platform/url/idna.h"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace kest::url {
namespace {

// Errors that only concern DNS label lengths and hyphen placement. Hosts are
// not held to those rules (CheckHyphens and VerifyDnsLength off), so names
// such as "a--b.example" or a single overlong label stay usable.
constexpr uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The UTS #46 object, or null if ICU could not open it (every host then
// fails). Opened on first use; the static's initialization is thread-safe and
// the object is only read afterwards.
const UIDNA* Uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                        UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// UTS #46 without the STD3 rules lets some characters through (and maps some
// non-ASCII ones onto ASCII, e.g. a full-width solidus to "/") that would
// change how the URL reads; a host keeps only these.
bool IsHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Runs the conversion into `out`, sized to `capacity`; returns the status.
UErrorCode Convert(const UIDNA* idna, std::string_view host, int32_t capacity,
                   std::string& out, UIDNAInfo& info, int32_t& length) {
  out.resize(static_cast<size_t>(capacity));
  info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  length = uidna_nameToASCII_UTF8(idna, host.data(),
                                  static_cast<int32_t>(host.size()), out.data(),
                                  capacity, &info, &status);
  return status;
}

}  // namespace

std::optional<std::string> HostToAscii(std::string_view host) {
  const UIDNA* idna = Uts46();
  if (idna == nullptr || host.empty() || host.size() > INT32_MAX / 4) {
    return std::nullopt;
  }
  std::string out;
  UIDNAInfo info;
  int32_t length = 0;
  UErrorCode status =
      Convert(idna, host, static_cast<int32_t>(host.size()) * 4 + 16, out, info,
              length);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = Convert(idna, host, length, out, info, length);
  }
  if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(length));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!IsHostByte(c)) return std::nullopt;
  }
  return out;
}

}  // namespace kest::url
