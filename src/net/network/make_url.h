// Parsing URL text into the URL object the network stack reads.
#ifndef KEST_NET_NETWORK_MAKE_URL_H_
#define KEST_NET_NETWORK_MAKE_URL_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/url/url.h"

namespace orvo::net {

// Never fails and does not check validity: an unparsable text gives an
// invalid, empty URL.
std::unique_ptr<kest::url::Url> MakeUrl(const char* text, size_t length);

inline std::unique_ptr<kest::url::Url> MakeUrl(std::string_view text) {
  return MakeUrl(text.data(), text.size());
}

}  // namespace orvo::net

#endif  // KEST_NET_NETWORK_MAKE_URL_H_
