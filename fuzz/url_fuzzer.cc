// Fuzzes the URL stand-in: parsing and canonicalization of arbitrary text.
// A valid URL's canonical text must parse to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kest::url::Url url(text);
  if (!url.is_valid()) {
    if (!url.spec().empty() || !url.host().empty()) std::abort();
    return 0;
  }
  const kest::url::Url again(url.spec());
  if (!again.is_valid() || again.spec() != url.spec() ||
      again.host() != url.host() ||
      again.EffectiveIntPort() != url.EffectiveIntPort()) {
    std::abort();
  }
  return 0;
}
