// Parsing URL text for the network stack.
#include "net/network/make_url.h"

namespace orvo::net {

std::unique_ptr<kest::url::Url> MakeUrl(const char* text, size_t length) {
  return kest::url::MakeUrl(text, length);
}

}  // namespace orvo::net
