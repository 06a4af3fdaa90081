// VantarelImpl's experiment tokens and trigger tokens for logging: the build
// of the experiment-token cache and the four operations that read the caches.
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "config/core/vantarel_impl.h"

namespace experiments {
namespace vantarel {
namespace {

// The cache statuses with which a read uses the caches as they are; any
// other status makes it rebuild them first.
bool IsUsableCacheStatus(VantarelStatus status) {
  // NoData is the result of a build that found nothing to cache; counting it as usable spares each
  // read another storage scan, while an error status is retried by the next read.
  return status == kOk || status == NoData;
}

}  // namespace

// The returned cache is non-null on each path, so it can be dereferenced whatever the status.
// `committed_status` passes through unless this build has its own result to report, which means
// tokens can come back together with an error status.
std::pair<VantarelStatus, std::unique_ptr<ExperimentTokensCache>>
VantarelImpl::CreateExperimentTokensCache(VantarelStatus committed_status,
                                          const PackagesByName* packages) {
  Log(Logger::kInfo, "CreateExperimentTokensCache called");
  auto cache = std::make_unique<ExperimentTokensCache>();
  if (packages == nullptr) return {NoData, std::move(cache)};

  auto [registration_status, registrations] = GetAllRegistrationInfos();
  Log(Logger::kInfo, absl::StrCat("CreateExperimentTokensCache: ",
                                  "Read registration data status = ",
                                  VantarelStatusName(registration_status)));
  VantarelStatus status = committed_status;
  // Having no registrations counts as an empty result rather than an error, so the status becomes
  // one that later reads accept without rebuilding.
  if (registration_status == NoRegistrationInfo) {
    status = NoData;
  } else if (registration_status != kOk) {
    status = registration_status;
  } else {
    for (const auto& [name, registration] : registrations->infos()) {
      for (const std::string& log_source : registration.log_sources()) {
        // The lookup sits inside the log-source loop, so a package registered for no log source is
        // never checked for a missing token.
        auto committed = packages->find(registration.config_package());
        // A package may be registered before it is first committed; that leaves the status alone.
        if (committed == packages->end()) continue;
        const cpp_proto::ConfigurationPackage& package = committed->second;
        if (package.has_experiment_token() &&
            !package.experiment_token().empty()) {
          (*cache)[log_source].insert(package.experiment_token());
        } else if (package.flags_size() > 0) {
          Log(Logger::kWarning,
              "CreateExperimentTokensCache: Corrupt data, no experiment "
              "token. Please re-sync with Skewbeam and commit to latest at "
              "soon as possible.");
          // The loop goes on, so tokens of intact packages are still collected; nothing later in
          // the loop resets the status to kOk.
          status = CorruptedData;
        }
      }
    }
  }
  Log(Logger::kInfo,
      absl::StrCat("CreateExperimentTokensCache: ", "Completed with status = ",
                   VantarelStatusName(status)));
  return {status, std::move(cache)};
}

void VantarelImpl::GetExperimentsForLogging(const std::string& log_source,
                                            TokensCallback callback) {
  callback(GetExperimentsForLogging(log_source));
}

TokensResult VantarelImpl::GetExperimentsForLogging(
    const std::string& log_source) {
  // Taken before the lock, so the reported time includes waiting for the mutex and any rebuild.
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  absl::MutexLock lock(&mu_);
  if (experiment_tokens_cache_ == nullptr ||
      !IsUsableCacheStatus(experiment_tokens_cache_status_)) {
    RebuildCaches();
  }
  TokensResult result{experiment_tokens_cache_status_, {}};
  if (result.first != kOk) {
    Log(Logger::kWarning,
        "GetExperimentsForLogging: Some packages did not load.");
  }
  auto tokens = experiment_tokens_cache_->find(log_source);
  if (tokens == experiment_tokens_cache_->end()) {
    // An unknown source turns only kOk into NoData; an error status stays, since the source's
    // tokens may be among those that did not load.
    if (result.first == kOk) result.first = NoData;
  } else {
    result.second = tokens->second;
  }

  // Emitted under the lock, so the event logger must not call back.
  VantarelLogEvent event;
  log_builder_.FillLogSourceInfo(log_source, ElapsedMillis(start),
                                 event.mutable_application_info());
  log_builder_.AddApiError(result.first, &event);
  LogVantarelEvent(event, VantarelLogEvent::GET_EXP_FOR_LOGGING);
  return result;
}

void VantarelImpl::GetServerTriggerTokens(TokensCallback callback) {
  callback(GetServerTriggerTokens());
}

TokensResult VantarelImpl::GetServerTriggerTokens() {
  absl::MutexLock lock(&mu_);
  // Tests the experiment-token cache's status, not the trigger-token
  // cache's: the two are always rebuilt together.
  if (trigger_tokens_cache_ == nullptr ||
      !IsUsableCacheStatus(experiment_tokens_cache_status_)) {
    RebuildCaches();
  }
  if (trigger_tokens_cache_status_ != kOk) {
    Log(Logger::kWarning,
        "GetServerTriggerTokens: Some packages' data could not be read");
  }
  // Copies the set while the lock is held, so the caller's result is unaffected by a later
  // rebuild.
  return {trigger_tokens_cache_status_, *trigger_tokens_cache_};
}

}  // namespace vantarel
}  // namespace experiments
