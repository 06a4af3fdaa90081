// VantarelImpl's handling of a sync response: applying it to the stored
// snapshots, the cookie and the last-sync time, telemetry, freeing the core
// for the next sync, the server's Retry-After, and the waiting callbacks.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "config/core/snapshot_token/snapshot_token.h"
#include "config/core/storage_keys.h"
#include "config/core/vantarel_impl.h"

namespace experiments {
namespace vantarel {
namespace {

constexpr int kShortestRetrySeconds = 60;
constexpr int kLongestRetrySeconds = 86400;

// A status-200 body that does not parse failed the sync; the telemetry says
// so, as it does for an empty body.
void MarkResponseInvalid(LogBuilder::VantarelLogEvent* event) {
  using ::wireless_halvern_kest_kestlog::vantarel::SkewbeamSingleSync;
  using ::wireless_halvern_kest_kestlog::vantarel::SkewbeamSyncInfo;
  SkewbeamSyncInfo* info = event->mutable_skewbeam_sync_info();
  if (info->single_sync_size() == 0) return;
  info->mutable_single_sync(0)->set_single_sync_error_type(
      SkewbeamSingleSync::RESPONSE_INVALID);
  info->set_sync_error_type(SkewbeamSyncInfo::A_SYNC_FAILED);
}

}  // namespace

void VantarelImpl::OnSyncResponse(PendingSync pending, HTTPResponse response) {
  const int network_ms = ElapsedMillis(pending.start);
  const int64_t sync_time = ToUnixMicrosSaturated(pending.start.time);

  VantarelStatus status = Error;
  bool unparsable = false;
  if (response.status_code == 200) {
    status = ApplyServerResponse(pending, response.body, &unparsable);
  } else {
    Log(Logger::kError,
        absl::StrCat("Sync: Failed to sync response has status ",
                     response.status_code));
  }

  const int total_ms = ElapsedMillis(pending.start);
  log_builder_.AddSyncResponse(&pending.event, pending.account_ids.empty(),
                               network_ms, total_ms, status, response);
  if (unparsable) MarkResponseInvalid(&pending.event);
  LogVantarelEvent(pending.event, VantarelLogEvent::SYNC);

  sync_in_flight_.exchange(false);

  // The response's last use: its headers go along without a copy.
  const int retry_seconds = ParseRetryAfter(std::move(response));
  if (retry_seconds != -1) ScheduleRetry(retry_seconds);

  const SyncResult result{status, sync_time};
  for (const SyncCallback& callback : pending.callbacks) callback(result);
}

VantarelStatus VantarelImpl::ApplyServerResponse(PendingSync& pending,
                                                 const std::string& body,
                                                 bool* unparsable) {
  skewbeam::ExperimentsAndConfigsResponse server_response;
  // A garbled body is a failed sync: applying what a partial parse produced
  // would overwrite good snapshots and move the last-sync time forward.
  if (!server_response.ParseFromString(body)) {
    Log(Logger::kError, "Sync: Failed to parse sync response");
    *unparsable = true;
    return Error;
  }
  // A reset from here on may have erased what is saved below.
  const uint64_t resets_before = storage_resets_.load();
  VantarelStatus status =
      SaveSyncResponse(&server_response, pending.cookie_sent,
                       pending.account_ids, &pending.packages);
  if (!server_response.pseudonymous_cookie().empty() &&
      !mirrowax_->SetCookie(server_response.pseudonymous_cookie())) {
    Log(Logger::kError, "Sync: Failed to write Mirrowax cookie.");
    return MirrowaxSetCookieFailedError;
  }
  if (status == kOk) {
    absl::MutexLock lock(&mu_);
    // A sync whose saved configuration a reset erased is no success, and
    // recording its time would keep the next sync from coming.
    if (storage_resets_.load() != resets_before) {
      Log(Logger::kError, "Sync: Storage was reset while saving the response");
      return FileWriteError;
    }
    ForgetWhatAResetErased();
    SetLastSync(pending.start);
  }
  return status;
}

VantarelStatus VantarelImpl::SaveSyncResponse(
    skewbeam::ExperimentsAndConfigsResponse* response,
    const std::string& cookie_sent, const std::vector<std::string>& account_ids,
    UncommittedPackages* packages) {
  absl::MutexLock lock(&mu_);
  const std::map<std::string, std::string> writes =
      ApplySyncResponse(response, cookie_sent, account_ids, packages);
  if (!storage_->SetAll(writes)) {
    Log(Logger::kError, "Sync: Failed to save configuration updates");
    return FileWriteError;
  }
  return kOk;
}

std::map<std::string, std::string> VantarelImpl::ApplySyncResponse(
    skewbeam::ExperimentsAndConfigsResponse* response,
    const std::string& cookie_sent, const std::vector<std::string>& account_ids,
    UncommittedPackages* packages) {
  const int accounts = static_cast<int>(account_ids.size());
  for (skewbeam::ApplicationResponse& answer :
       *response->mutable_application_response()) {
    const int index = answer.scope().device_account().auth_token_index();
    if (index < -1 || index >= accounts) {
      Log(Logger::kError, "ApplySyncResponse: Out of bounds auth index");
      continue;
    }
    const std::string account = index < 0 ? std::string() : account_ids[index];
    const auto& invalid = response->invalid_auth_token_index();
    if (std::find(invalid.begin(), invalid.end(), index) != invalid.end()) {
      Log(Logger::kError,
          absl::StrCat("ApplySyncResponse: Invalid token for auth index ",
                       index, " (account: ", account, ")"));
      continue;
    }
    const std::string& name = answer.scope().config_package();
    cpp_proto::UncommittedConfigurationPackage& package =
        (*packages)[UncommittedPackageKey(name, account)];
    package.set_name(name);
    package.set_account_id(account);
    package.set_version(answer.scope().version_code());
    package.set_experiment_token(answer.experiment_token());
    package.set_tokens_tag(answer.tokens_tag());
    package.set_server_configuration_version(
        response->server_configuration_version());
    package.set_server_trigger_token(answer.server_trigger_token());
    if (response->has_pseudonymous_cookie()) {
      package.set_mirrowax_cookie(response->pseudonymous_cookie());
    } else if (!cookie_sent.empty()) {
      package.set_mirrowax_cookie(cookie_sent);
    }
    package.set_num_accounts(accounts);
    package.set_snapshot_token(MakeSnapshotToken(name, account));
    ApplyParamPartitions(&answer, &package);
  }

  // Every package read for the request is written back, answered or not.
  std::map<std::string, std::string> writes;
  for (const auto& [key, package] : *packages) {
    writes[key] = package.SerializeAsString();
  }
  cpp_proto::Accounts stored_accounts;
  for (const std::string& id : account_ids) stored_accounts.add_id(id);
  writes[std::string(kAccountIdsKey)] = stored_accounts.SerializeAsString();
  return writes;
}

void VantarelImpl::ApplyParamPartitions(
    skewbeam::ApplicationResponse* response,
    cpp_proto::UncommittedConfigurationPackage* package) {
  for (skewbeam::ParamPartition& update : *response->mutable_param_partition()) {
    const skewbeam::ParamPartitionTag& tag = update.param_partition_tag();
    auto& partitions = *package->mutable_partitions();
    cpp_proto::UncommittedConfigurationPackage::Partition& partition =
        partitions[tag.id()];
    partition.set_tag(tag.tag());
    switch (update.update_type()) {
      case skewbeam::ParamPartition::REPLACE:
        partition.clear_params();
        // Moved, not copied (a swap between messages on the heap): the
        // response is dropped after the sync.
        for (skewbeam::Param& param : *update.mutable_param()) {
          (*partition.mutable_params())[param.name()] = std::move(param);
        }
        break;
      case skewbeam::ParamPartition::DELETE:
        partitions.erase(tag.id());
        break;
    }
  }
}

void VantarelImpl::SetLastSync(const ClockTimestamp& timestamp) {
  last_sync_ = std::make_unique<ClockTimestamp>(
      ClockTimestamp{timestamp.time, clock_.get()});
  // Whole seconds, rounded down; a failed write only costs an early sync
  // after a restart.
  storage_->Set(std::string(kLastSyncKey),
                absl::StrCat(absl::ToUnixSeconds(timestamp.time)));
}

int VantarelImpl::ParseRetryAfter(HTTPResponse response) {
  const auto it = response.headers.find("Retry-After");
  if (it == response.headers.end() || it->second.empty()) return -1;
  int64_t seconds = 0;
  for (const char c : it->second) {
    if (c < '0' || c > '9') return -1;
    // Saturates instead of overflowing: any longer number clamps anyway.
    if (seconds <= kLongestRetrySeconds) seconds = seconds * 10 + (c - '0');
  }
  return static_cast<int>(std::clamp<int64_t>(seconds, kShortestRetrySeconds,
                                              kLongestRetrySeconds));
}

}  // namespace vantarel
}  // namespace experiments
