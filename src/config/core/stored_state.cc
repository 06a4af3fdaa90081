// VantarelImpl's stored-state readers: one stored message, all registrations,
// all committed packages, the last-sync time, elapsed times, the cookie, and
// the rebuild of the token caches.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "config/core/storage_keys.h"
#include "config/core/vantarel_impl.h"

namespace experiments {
namespace vantarel {

// Turns stored bytes into parsed state, with distinct statuses for a failed read, an absent key
// and bytes that do not parse. The bulk scans list keys by prefix, read them one at a time, and
// return whatever parsed together with one status for the whole scan. RebuildCaches passes the
// committed scan and its status to both token caches, and Initialize runs it under mu_. The
// last-sync time is kept in last_sync_ until a change in the reset counter is noticed.
VantarelStatus VantarelImpl::ReadRecord(const std::string& key,
                                        std::string* value) {
  if (!storage_->Get(key, value)) return FileReadError;
  return value->empty() ? NoData : kOk;
}

// Bytes reach the parser only after a kOk read, so an absent key gives NoData instead of a default
// message. A corrupt value stays in storage, unlike in GetAllRegistrationInfos, which deletes it.
VantarelStatus VantarelImpl::ReadAndParse(
    const std::string& key, google::protobuf::MessageLite* message) {
  std::string value;
  if (const VantarelStatus read = ReadRecord(key, &value); read != kOk) {
    return read;
  }
  if (!message->ParseFromString(value)) return CorruptedData;
  return kOk;
}

// One parsed entry is enough for kOk. With three keys, one unreadable, one corrupt and one good,
// read is 2, non_empty is 2 and parsed is 1, so the status is kOk with one entry.
std::pair<VantarelStatus, std::unique_ptr<cpp_proto::RegistrationInfos>>
VantarelImpl::GetAllRegistrationInfos() {
  const std::vector<std::string> keys =
      storage_->GetKeys(std::string(kRegisteredPackagePrefix));
  auto infos = std::make_unique<cpp_proto::RegistrationInfos>();
  int read = 0;
  int non_empty = 0;
  int parsed = 0;
  for (const std::string& key : keys) {
    std::string value;
    // An unreadable key is left in storage, since the failure says nothing about its value.
    if (!storage_->Get(key, &value)) continue;
    ++read;
    // An empty value means the key vanished after the listing (a key is
    // never stored empty): skip it rather than take it for a registration
    // with an empty name.
    if (value.empty()) continue;
    ++non_empty;
    cpp_proto::RegistrationInfo info;
    if (!info.ParseFromString(value)) {
      storage_->Set(key, "");  // Unparsable: start afresh at the next write.
      continue;
    }
    ++parsed;
    // The name is copied out before info is moved from. If two keys hold the same config_package,
    // the one listed later wins.
    std::string package = info.config_package();
    (*infos->mutable_infos())[package] = std::move(info);
  }

  VantarelStatus status = kOk;
  // An empty listing also leaves read at 0, so keys.empty() keeps that case out of the read
  // failure and lets it become NoRegistrationInfo.
  if (!keys.empty() && read == 0) {
    Log(Logger::kWarning, "Failed to read all registration info.");
    status = FileReadError;
  } else if (non_empty == 0) {
    Log(Logger::kWarning, "No registration info was found.");
    status = NoRegistrationInfo;
  } else if (parsed == 0) {
    Log(Logger::kError, "Corrupted registration info.");
    status = CorruptedData;
  }
  return {status, std::move(infos)};
}

// Starts at NoData for an empty listing and otherwise at kOk, which later successes never restore
// once a failure has changed it. A key that vanishes after the listing reads as NoData and so
// turns the status into CorruptedData.
std::pair<VantarelStatus, std::unique_ptr<PackagesByName>>
VantarelImpl::GetAllCommittedConfiguration() {
  Log(Logger::kInfo, "GetAllCommittedConfiguration called.");
  auto packages = std::make_unique<PackagesByName>();
  const std::vector<std::string> keys =
      storage_->GetKeys(CommittedPackageKey(""));
  VantarelStatus status = keys.empty() ? NoData : kOk;
  for (const std::string& key : keys) {
    cpp_proto::ConfigurationPackage package;
    const VantarelStatus read = ReadAndParse(key, &package);
    if (read == kOk) {
      std::string name = package.name();
      (*packages)[name] = std::move(package);
    } else if (status == kOk && read == FileReadError) {
      status = FileReadError;
    } else {
      // A second failure of any kind, or any other first failure.
      status = CorruptedData;
    }
  }
  Log(Logger::kInfo,
      absl::StrCat("GetAllCommittedConfiguration: ", "Completed with status = ",
                   VantarelStatusName(status)));
  return {status, std::move(packages)};
}

// The packages live only until this returns, so a cache must not keep pointers into them. Both
// caches and statuses are replaced even when the scan failed.
void VantarelImpl::RebuildCaches() {
  auto [committed_status, packages] = GetAllCommittedConfiguration();
  auto [experiment_status, experiment_cache] =
      CreateExperimentTokensCache(committed_status, packages.get());
  experiment_tokens_cache_ = std::move(experiment_cache);
  experiment_tokens_cache_status_ = experiment_status;
  auto [trigger_status, trigger_cache] =
      CreateTriggerTokensCache(committed_status, packages.get());
  trigger_tokens_cache_ = std::move(trigger_cache);
  trigger_tokens_cache_status_ = trigger_status;
}

// Passes the scan's status through unchanged, so a partly failed scan still yields the tokens it
// found. Null packages give an empty set.
std::pair<VantarelStatus, std::unique_ptr<std::set<std::string>>>
VantarelImpl::CreateTriggerTokensCache(VantarelStatus committed_status,
                                       const PackagesByName* packages) {
  Log(Logger::kInfo, "CreateTriggerTokensCache called");
  auto tokens = std::make_unique<std::set<std::string>>();
  if (packages != nullptr) {
    for (const auto& [name, package] : *packages) {
      if (!package.server_trigger_token().empty()) {
        tokens->insert(package.server_trigger_token());
      }
    }
  }
  Log(Logger::kInfo,
      absl::StrCat("CreateTriggerTokensCache: ", "Completed with status = ",
                   VantarelStatusName(committed_status)));
  return {committed_status, std::move(tokens)};
}

// Loads the counter once, so a reset arriving after the load still differs from the seen value at
// the next call. Several resets between calls cost one drop.
void VantarelImpl::ForgetWhatAResetErased() {
  const uint64_t resets = storage_resets_.load();
  if (resets == storage_resets_seen_) return;
  storage_resets_seen_ = resets;
  last_sync_.reset();
}

// Touches only the counter and takes no lock; last_sync_ is dropped later, by the next
// GetLastSyncLocked.
void VantarelImpl::OnStorageReset() { storage_resets_.fetch_add(1); }

// Requires mu_. Only a parsed time is cached, so an absent, unreadable or unparsable value is read
// again at each call and gives min().
TimePointMicros VantarelImpl::GetLastSyncLocked() {
  ForgetWhatAResetErased();
  if (last_sync_ == nullptr) {
    std::string value;
    if (storage_->Get(std::string(kLastSyncKey), &value) && !value.empty()) {
      int64_t seconds = 0;
      if (absl::SimpleAtoi(value, &seconds)) {
        last_sync_ = std::make_unique<ClockTimestamp>(
            ClockTimestamp{absl::FromUnixSeconds(seconds), clock_.get()});
      } else {
        Log(Logger::kWarning, "GetLastSync: Failed to parse saved time.");
      }
    }
  }
  if (last_sync_ == nullptr) return TimePointMicros::min();
  // Saturates: a stored time beyond the microsecond range never wraps.
  return TimePointMicros(
      std::chrono::microseconds(ToUnixMicrosSaturated(last_sync_->time)));
}

// Compares in 64 bits before narrowing: 30 days is 2592000000 ms, above the 32-bit maximum of
// 2147483647, and returns that maximum.
int VantarelImpl::ElapsedMillis(const ClockTimestamp& timestamp) {
  const absl::Duration elapsed =
      ToAbslTime(timestamp.clock->Now()) - timestamp.time;
  // Truncates toward zero; clamps at both ends so that a clock that went
  // far back cannot wrap around to a large positive time.
  const int64_t millis = absl::ToInt64Milliseconds(elapsed);
  if (millis > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (millis < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int>(millis);
}

// An unset cookie counts as success.
VantarelStatus VantarelImpl::ReadMirrowaxCookie(std::string* cookie) {
  if (!mirrowax_->GetCookie(cookie)) {
    Log(Logger::kError, "Failed to read Mirrowax cookie.");
    return MirrowaxGetCookieFailedError;
  }
  if (cookie->empty()) Log(Logger::kInfo, "No Mirrowax cookie present.");
  return kOk;
}

// The experiment cache's status takes precedence; the trigger cache's is returned only when the
// first is kOk.
VantarelStatus VantarelImpl::Initialize() {
  absl::MutexLock lock(&mu_);
  RebuildCaches();
  if (experiment_tokens_cache_status_ != kOk) {
    return experiment_tokens_cache_status_;
  }
  return trigger_tokens_cache_status_;
}

TimePointMicros VantarelImpl::GetLastSync() {
  absl::MutexLock lock(&mu_);
  return GetLastSyncLocked();
}

// Drops the read's result and logs nothing, unlike ReadMirrowaxCookie, and does not take mu_.
std::string VantarelImpl::GetMirrowaxCookie() {
  std::string cookie;
  mirrowax_->GetCookie(&cookie);
  return cookie;
}

}  // namespace vantarel
}  // namespace experiments
