// Host names to their ASCII form by IDNA (UTS #46, nontransitional).
#ifndef KEST_PLATFORM_URL_IDNA_H_
#define KEST_PLATFORM_URL_IDNA_H_

#include <optional>
#include <string>
#include <string_view>

namespace kest::url {

// The lower-case ASCII form of a UTF-8 host name, or nullopt when the name
// fails IDNA or maps to characters a host name cannot hold. Thread-safe.
std::optional<std::string> HostToAscii(std::string_view host);

}  // namespace kest::url

#endif  // KEST_PLATFORM_URL_IDNA_H_
