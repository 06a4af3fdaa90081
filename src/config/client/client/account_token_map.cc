// AccountTokenMap.
#include "config/client/client/account_token_map.h"

namespace portablevantarel {

// Null is tested before any std::string is built from it; an empty account still makes an entry.
std::map<std::string, std::string> AccountTokenMap(const char* account,
                                                   const char* token) {
  if (account == nullptr) return {};
  return {{account, token == nullptr ? std::string() : std::string(token)}};
}

}  // namespace portablevantarel
