// Snapshot tokens: the text that names one applied server response for one
// package and account, "package:account:unix_nanos".
#ifndef KEST_CONFIG_CORE_SNAPSHOT_TOKEN_SNAPSHOT_TOKEN_H_
#define KEST_CONFIG_CORE_SNAPSHOT_TOKEN_SNAPSHOT_TOKEN_H_

#include <string>
#include <utility>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"

namespace experiments {
namespace vantarel {

// A new token for `package` and `account` at the current time of abseil's
// real-time clock (not the core clock).
std::string MakeSnapshotToken(absl::string_view package,
                              absl::string_view account);

// The token for `package` and `account` at `now`: the package, ":", the
// account, ":", and `now` as signed decimal nanoseconds since the Unix epoch.
// Names are inserted verbatim, so a name holding ":" gives a token that
// IsValidSnapshotToken rejects.
std::string MakeSnapshotToken(absl::string_view package,
                              absl::string_view account, absl::Time now);

// True when splitting `token` at ":" (empty pieces kept) gives exactly three
// pieces. The third piece is never parsed.
bool IsValidSnapshotToken(absl::string_view token);

// The first two pieces of `token` as (package, account); a piece that the
// token lacks is empty. Meant for tokens that IsValidSnapshotToken accepts.
std::pair<std::string, std::string> ParseSnapshotToken(absl::string_view token);

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_SNAPSHOT_TOKEN_SNAPSHOT_TOKEN_H_
