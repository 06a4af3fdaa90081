// Making, checking and splitting snapshot tokens.
#include "config/core/snapshot_token/snapshot_token.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/algorithm/container.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"

namespace experiments {
namespace vantarel {

// Writes a token as three colon-separated fields and, on the way back, checks it by counting
// colons and cuts off the first two fields. The overload without a time passes absl::Now() to the
// other, so both share one format.
std::string MakeSnapshotToken(absl::string_view package,
                              absl::string_view account) {
  return MakeSnapshotToken(package, account, absl::Now());
}

std::string MakeSnapshotToken(absl::string_view package,
                              absl::string_view account, absl::Time now) {
  // ToUnixNanos saturates outside the 64-bit range of nanoseconds.
  const int64_t nanos = absl::ToUnixNanos(now);
  return absl::StrFormat("%s:%s:%i", package, account, nanos);
}

bool IsValidSnapshotToken(absl::string_view token) {
  return absl::c_count(token, ':') == 2;
}

std::pair<std::string, std::string> ParseSnapshotToken(
    absl::string_view token) {
  std::vector<absl::string_view> pieces =
      absl::StrSplit(token, absl::MaxSplits(':', 2));
  // "pkg" splits into one piece, so this adds an empty account; "pkg:user:5:6" splits into "pkg",
  // "user" and "5:6", and the last is dropped.
  pieces.resize(2);
  return {std::string(pieces[0]), std::string(pieces[1])};
}

}  // namespace vantarel
}  // namespace experiments
