// The value types and callback types of the configuration core's public
// interface.
#ifndef KEST_CONFIG_CORE_VANTAREL_TYPES_H_
#define KEST_CONFIG_CORE_VANTAREL_TYPES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "config/core/vantarel_status.h"

namespace experiments {
namespace vantarel {

namespace cpp_proto {
class ConfigurationPackage;
}  // namespace cpp_proto

// What every sync callback receives.
struct SyncResult {
  VantarelStatus status = kOk;
  // When the sync attempt started, in microseconds since the Unix epoch; 0
  // when no request was sent.
  int64_t sync_time = 0;
};

// What the callback of a bulk registration receives.
struct BulkRegisterResult {
  // kOk, or the status of the last entry that failed.
  VantarelStatus status = kOk;
  // The status of each entry, under its key in the request.
  std::map<std::string, VantarelStatus> statuses;
};

// A status with a sorted set of tokens: the answer of the token reads.
using TokensResult = std::pair<VantarelStatus, std::set<std::string>>;

using SyncCallback = std::function<void(SyncResult)>;
using StatusCallback = std::function<void(VantarelStatus)>;
using ConfigurationCallback =
    std::function<void(VantarelStatus, cpp_proto::ConfigurationPackage)>;
using BulkRegisterCallback = std::function<void(BulkRegisterResult)>;
using TokensCallback = std::function<void(TokensResult)>;

}  // namespace vantarel
}  // namespace experiments

#endif  // KEST_CONFIG_CORE_VANTAREL_TYPES_H_
