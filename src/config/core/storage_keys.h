// The configuration core's storage keys: fixed keys, scan prefixes and the
// builders of per-package keys. Names are inserted verbatim.
#ifndef KEST_CONFIG_CORE_STORAGE_KEYS_H_
#define KEST_CONFIG_CORE_STORAGE_KEYS_H_

#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"

namespace experiments {
namespace vantarel {

inline constexpr absl::string_view kRegisteredPackagePrefix =
    "registered_package/";
inline constexpr absl::string_view kCommittedPackagesPrefix =
    "committed_packages/";
inline constexpr absl::string_view kUncommittedPackagesPrefix =
    "uncommitted_packages/";
inline constexpr absl::string_view kAccountIdsKey = "account_ids";
inline constexpr absl::string_view kLastSyncKey = "last_sync";

inline std::string RegisteredPackageKey(absl::string_view package) {
  return absl::StrCat(kRegisteredPackagePrefix, package);
}

// With an empty package: the prefix of every committed package.
inline std::string CommittedPackageKey(absl::string_view package) {
  return absl::StrCat(kCommittedPackagesPrefix, package);
}

// The signed-out snapshot (empty account) has a key ending in "/".
inline std::string UncommittedPackageKey(absl::string_view package,
                                         absl::string_view account) {
  return absl::StrCat(kUncommittedPackagesPrefix, package, "/", account);
}

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_STORAGE_KEYS_H_
