// AccountTokenMap: the account-to-token map of one account registration
// from the host, whose C strings may be null.
#ifndef KEST_CONFIG_CLIENT_CLIENT_ACCOUNT_TOKEN_MAP_H_
#define KEST_CONFIG_CLIENT_CLIENT_ACCOUNT_TOKEN_MAP_H_

#include <map>
#include <string>

namespace portablevantarel {

// Empty for a null `account`; otherwise the one entry (account, token),
// where a null `token` reads as the empty token.
std::map<std::string, std::string> AccountTokenMap(const char* account,
                                                   const char* token);

}  // namespace portablevantarel

#endif  // KEST_CONFIG_CLIENT_CLIENT_ACCOUNT_TOKEN_MAP_H_
