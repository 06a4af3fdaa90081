// VantarelImpl's sync start: the public SyncNowIfStale, PerformSync that
// every sync goes through, the sync decision, the building of the server
// request from stored state, and the weekly clean-up of orphaned snapshots.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/storage_keys.h"
#include "config/core/vantarel_impl.h"

#ifndef KEST_CONFIG_SERVICE_HOST
// Used only where the build defines no host of its own. It merely becomes the flag's default, so a
// host given at run time still wins.
#define KEST_CONFIG_SERVICE_HOST "localhost"
#endif

ABSL_FLAG(std::string, config_service_host, KEST_CONFIG_SERVICE_HOST,
          "Host, and optionally port, of the configuration service.");

namespace experiments {
namespace vantarel {
namespace {

using skewbeam::FetchReason;

// Begins with a slash because SyncUrl puts it straight after the host, with or without a port.
constexpr char kSyncPath[] =
    "/experimentsandconfigs/v1/getExperimentsAndConfigs";

// Four hours less 30 seconds, so that the periodic task, which fires every
// four hours, always finds a sync due.
constexpr absl::Duration kSyncInterval = absl::Seconds(14400 - 30);

// The telemetry field is a closed enum: a reason it does not define is
// reported as unspecified.
LogBuilder::FetchReason TelemetryFetchReason(int fetch_reason) {
  return FetchReason::Type_IsValid(fetch_reason)
             ? static_cast<LogBuilder::FetchReason>(fetch_reason)
             : FetchReason::UNSPECIFIED;
}

// The flag is read on each call, so a changed host applies from the next sync on. The reason goes
// in as the raw number, not mapped to the enum as in the request body: reason 1 and client type 2
// end the URL in "?r=1&c=2".
std::string SyncUrl(int fetch_reason, int client_type) {
  return absl::StrCat("https://", absl::GetFlag(FLAGS_config_service_host),
                      kSyncPath, "?r=", fetch_reason, "&c=", client_type);
}

// Runs the callbacks in list order on the calling thread. PerformSync calls it without holding
// mu_, so a callback may call back into the core.
void RunCallbacks(const std::vector<SyncCallback>& callbacks,
                  SyncResult result) {
  for (const SyncCallback& callback : callbacks) callback(result);
}

}  // namespace

// The caller's callback is already in the list when TakeOverQueuedSync receives it. The package
// and reason that come back are the ones this sync runs with.
void VantarelImpl::SyncNowIfStale(SyncCallback callback) {
  std::vector<SyncCallback> callbacks;
  callbacks.push_back(std::move(callback));
  auto [config_package, fetch_reason] = TakeOverQueuedSync(&callbacks);
  PerformSync(std::move(callbacks), config_package, fetch_reason);
}

// The callbacks leave by exactly one of four ways: run at once with kOk when nothing is due,
// handed to the queue while another sync is in flight, run with the error when the request cannot
// be built, or sent along with the request for OnSyncResponse to run. A new exit must keep this
// up, or a caller waits for good.
void VantarelImpl::PerformSync(std::vector<SyncCallback> callbacks,
                               absl::string_view config_package,
                               int fetch_reason) {
  // Read once and used throughout, because the request's auth token indexes are positions in this
  // list. A second read could return the accounts in another order.
  const SyncAccounts accounts = GetSyncAccounts();
  // The decision can replace the reason: an unspecified one becomes PERIODIC when the last sync is
  // too old. From here on decision.fetch_reason counts, not the parameter.
  const SyncDecision decision = ShouldSync(accounts.ids, fetch_reason);
  if (!decision.should_sync) {
    Log(Logger::kInfo, "PerformSync: No reason to sync. Returning kOk");
    RunCallbacks(callbacks, SyncResult{kOk, 0});
    return;
  }
  // The exchange tests and sets in one step, so of two threads arriving together just one goes on.
  // Whoever sets the flag must see it cleared again: below if the build fails, otherwise in
  // OnSyncResponse.
  if (sync_in_flight_.exchange(true)) {
    ScheduleQueuedSync(std::move(callbacks), config_package,
                       decision.fetch_reason);
    return;
  }

  // Taken before the request is built. The response handler measures its latencies from here and
  // records this moment, not the arrival of the answer, as the last sync.
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  SyncRequestState state;
  {
    // Building only reads, so a shared lock will do. It must be released before the post: the
    // completion locks mu_ exclusively, and a client that completed inside Post would deadlock.
    absl::ReaderMutexLock lock(&mu_);
    state =
        BuildSyncRequest(config_package, accounts.ids, decision.fetch_reason);
  }
  VantarelLogEvent event;
  log_builder_.AddSyncRequest(client_type_, config_package, state.status,
                              TelemetryFetchReason(decision.fetch_reason),
                              &event);
  if (state.status != kOk) {
    // Cleared before the callbacks run, so that one of them that starts a sync is not queued
    // behind a request that was never sent.
    sync_in_flight_.exchange(false);
    LogVantarelEvent(event, VantarelLogEvent::SYNC);
    RunCallbacks(callbacks, SyncResult{state.status, 0});
    return;
  }
  PostSyncRequest(start, decision.fetch_reason, accounts.tokens,
                  std::move(state), std::move(event), std::move(callbacks));

  if (decision.fetch_reason == FetchReason::PERIODIC) {
    RemoveOrphanedDataIfDue(accounts.ids);
  }
}

VantarelImpl::SyncAccounts VantarelImpl::GetSyncAccounts() {
  // With account tokens the core writes the authorization header itself;
  // otherwise the HTTP client refreshes the tokens and adds it.
  SyncAccounts accounts;
  // Ids and tokens are added in pairs, so the same position in both lists belongs to the same
  // account.
  for (auto& [id, token] : http_client_->GetAccountTokens()) {
    accounts.ids.push_back(id);
    accounts.tokens.push_back(token);
  }
  // This path leaves the tokens empty, which is how PostSyncRequest knows to write no
  // Authorization header. If the ids stay empty too, the request covers just the signed-out slot.
  if (accounts.ids.empty()) accounts.ids = http_client_->RefreshAccessTokens();
  return accounts;
}

void VantarelImpl::PostSyncRequest(const ClockTimestamp& start,
                                   int fetch_reason,
                                   const std::vector<std::string>& tokens,
                                   SyncRequestState state,
                                   VantarelLogEvent event,
                                   std::vector<SyncCallback> callbacks) {
  HTTPHeaders headers = {{"Content-Type", "application/x-protobuf"}};
  // Two tokens "t1" and "t2" become "Bearer t1+t2", in the same order as the account ids.
  if (!tokens.empty()) {
    headers["Authorization"] =
        absl::StrCat("Bearer ", absl::StrJoin(tokens, "+"));
  }
  std::string body = state.request.SerializeAsString();
  // Shared so that the completion stays copyable; it runs once and takes
  // the state over.
  auto pending = std::make_shared<PendingSync>(PendingSync{
      start, state.request.client_properties().pseudonymous_cookie(),
      std::move(event), std::move(state.account_ids), std::move(callbacks),
      std::move(state.packages)});
  // The completion holds a plain pointer to the core, so the core must still exist when the
  // response arrives.
  http_client_->Post(HTTPRequest(SyncUrl(fetch_reason, client_type_),
                                 std::move(body), std::move(headers)),
                     [this, pending](HTTPResponse response) {
                       OnSyncResponse(std::move(*pending), std::move(response));
                     });
}

// Takes mu_ itself, so it must be called without it. The time is recorded only after a successful
// clean-up; a failed one is tried again at the next periodic sync.
void VantarelImpl::RemoveOrphanedDataIfDue(
    const std::vector<std::string>& account_ids) {
  absl::MutexLock lock(&mu_);
  if (last_orphan_cleanup_ != nullptr &&
      ToAbslTime(last_orphan_cleanup_->clock->Now()) -
              last_orphan_cleanup_->time <=
          orphan_cleanup_interval_) {
    return;
  }
  if (RemoveOrphanedData(account_ids)) {
    last_orphan_cleanup_ =
        std::make_unique<ClockTimestamp>(ClockTimestamp::Now(clock_.get()));
    Log(Logger::kInfo, "PerformSync: Removed orphaned data.");
  }
}

// Checks the reason first, then the age of the last sync, then the accounts. A caller that passes
// NEW_USER therefore gets PERIODIC back when the last sync is also too old. Locks mu_, so it must
// not be held.
VantarelImpl::SyncDecision VantarelImpl::ShouldSync(
    std::vector<std::string> account_ids, int fetch_reason) {
  // Any other reason, such as RETRY_AFTER, is an explicit demand: it syncs whatever the age of the
  // last sync and keeps its own value.
  if (fetch_reason != FetchReason::UNSPECIFIED &&
      fetch_reason != FetchReason::PERIODIC &&
      fetch_reason != FetchReason::NEW_USER) {
    return {true, fetch_reason};
  }
  {
    absl::MutexLock lock(&mu_);
    GetLastSyncLocked();
    if (last_sync_ == nullptr) {
      Log(Logger::kInfo, "ShouldSync: More than four hours since last sync.");
      return {true, FetchReason::PERIODIC};
    }
    const absl::Duration since =
        ToAbslTime(last_sync_->clock->Now()) - last_sync_->time;
    // A last sync in the future means the clock went back; waiting for the
    // clock to catch up could stop the periodic syncs for good.
    if (since < absl::ZeroDuration()) {
      Log(Logger::kInfo, "ShouldSync: Last sync is in the future.");
      return {true, FetchReason::PERIODIC};
    }
    // Strictly greater: at 14370 seconds no sync is due yet, at 14371 one is.
    if (since > kSyncInterval) {
      Log(Logger::kInfo, "ShouldSync: More than four hours since last sync.");
      return {true, FetchReason::PERIODIC};
    }
    const int64_t seconds = std::min<int64_t>(
        absl::ToInt64Seconds(since), std::numeric_limits<int32_t>::max());
    Log(Logger::kInfo, absl::StrCat("ShouldSync: Last sync was only ", seconds,
                                    " seconds ago"));
  }

  cpp_proto::Accounts stored;
  const VantarelStatus read =
      ReadAndParse(std::string(kAccountIdsKey), &stored);
  bool new_users = false;
  if (read == kOk) {
    std::set<std::string> current(account_ids.begin(), account_ids.end());
    // Only additions count. With "a" stored and "a", "b" current, "b" is left over and a sync is
    // due; with "a", "b" stored and "a" current nothing is left, so an account that went away
    // triggers none.
    for (const std::string& id : stored.id()) current.erase(id);
    new_users = !current.empty();
  } else if (read == NoData) {
    new_users = !account_ids.empty();
  } else {
    Log(Logger::kWarning, "ShouldSync: Failed to read accounts info");
    // An unreadable list is not taken as "all users are new", which would start a sync on every
    // call for as long as the reads fail.
    return {false, FetchReason::UNSPECIFIED};
  }
  if (!new_users) return {false, FetchReason::UNSPECIFIED};
  Log(Logger::kInfo, "ShouldSync: New users since last sync.");
  return {true, FetchReason::NEW_USER};
}

// The caller holds mu_. On a failure the state comes back with an error status and a half-built
// request, which must not be sent.
VantarelImpl::SyncRequestState VantarelImpl::BuildSyncRequest(
    absl::string_view config_package,
    const std::vector<std::string>& account_ids, int fetch_reason) {
  SyncRequestState state;
  state.account_ids = account_ids;
  skewbeam::ExperimentsAndConfigsRequest& request = state.request;
  request.set_client_type(client_type_);
  // The fetch reasons the core produces are all defined by the enum.
  request.set_fetch_reason(TelemetryFetchReason(fetch_reason));
  if (!config_package.empty()) {
    request.set_fetch_config_package(std::string(config_package));
  }

  skewbeam::ClientProperties* properties = request.mutable_client_properties();
  std::string cookie;
  if (VantarelStatus status = ReadMirrowaxCookie(&cookie); status != kOk) {
    state.status = status;
    return state;
  }
  // With no cookie the field stays unset and the response handler sees an empty sent cookie, so it
  // leaves the snapshots' own cookie alone unless the server returns one.
  if (!cookie.empty()) properties->set_pseudonymous_cookie(cookie);
  *properties->mutable_client_info() = device_->GetClientInfo();

  auto [status, registrations] = GetAllRegistrationInfos();
  if (status != kOk) {
    state.status = status;
    return state;
  }
  // Signed on purpose: compared with an unsigned size, the starting slot of -1 would turn into a
  // huge number and the loop would not run at all.
  const int accounts = static_cast<int>(account_ids.size());
  for (const auto& [package, registration] : registrations->infos()) {
    // Slot -1 is the signed-out snapshot. One package with two accounts gives the slots -1, 0 and
    // 1, so three entries.
    for (int slot = -1; slot < accounts; ++slot) {
      const std::string key = UncommittedPackageKey(
          package, slot < 0 ? std::string() : account_ids[slot]);
      AddApplicationRequest(key, registration, slot, &state);
    }
  }
  return state;
}

void VantarelImpl::AddApplicationRequest(
    const std::string& key, const cpp_proto::RegistrationInfo& registration,
    int slot, SyncRequestState* state) {
  std::string value;
  // A failed read does not stop the sync; the entry goes out like that of a new package, without
  // tags.
  if (!storage_->Get(key, &value)) {
    Log(Logger::kError, absl::StrCat("Storage read failed for key: ", key));
    value.clear();
  }
  // Entered before parsing, so that a new or corrupt key also has a package for the response to
  // fill and write back.
  cpp_proto::UncommittedConfigurationPackage& stored = state->packages[key];
  if (value.empty()) {
    Log(Logger::kInfo, absl::StrCat("Creating a new package for key: ", key));
  } else if (!stored.ParseFromString(value)) {
    // Sent with whatever parsed: the server answers with a fresh state.
    Log(Logger::kError, absl::StrCat("Corrupt package at key: ", key));
  }

  skewbeam::ApplicationRequest* entry =
      state->request.add_application_request();
  skewbeam::Scope* scope = entry->mutable_scope();
  scope->set_config_package(registration.config_package());
  scope->set_version_code(registration.version());
  // Copied only when present, so that the request keeps "absent" apart from zero.
  if (registration.has_baseline_cl()) {
    scope->set_baseline_cl(registration.baseline_cl());
  }
  // ApplySyncResponse uses the index in an answer to look up the account, so this numbering and
  // the order of the account ids must stay in step.
  scope->mutable_device_account()->set_auth_token_index(slot);
  entry->set_application_properties(registration.params());
  if (registration.has_skewbeam_info()) {
    entry->set_registration_info(registration.skewbeam_info());
  }
  if (!stored.tokens_tag().empty()) entry->set_tokens_tag(stored.tokens_tag());
  for (const auto& [id, partition] : stored.partitions()) {
    skewbeam::ParamPartitionTag* tag = entry->add_param_partition_tag();
    tag->set_id(id);
    tag->set_tag(partition.tag());
  }
}

// Keeps the keys of each registered package for the signed-out slot and the given accounts, and
// deletes the other snapshots. With package "p" and account "a", a snapshot of "p" for "b" goes.
// The caller holds mu_.
bool VantarelImpl::RemoveOrphanedData(std::vector<std::string> account_ids) {
  const std::vector<std::string> keys =
      storage_->GetKeys(std::string(kUncommittedPackagesPrefix));
  auto [status, registrations] = GetAllRegistrationInfos();
  // Must stop here: without the registrations no key would be wanted and every snapshot would be
  // deleted.
  if (status != kOk) {
    Log(Logger::kWarning,
        "Failed to read existing registrations when deleting orphaned data");
    return false;
  }
  std::set<std::string> wanted;
  for (const auto& [package, registration] : registrations->infos()) {
    wanted.insert(UncommittedPackageKey(package, ""));
    for (const std::string& id : account_ids) {
      wanted.insert(UncommittedPackageKey(package, id));
    }
  }
  std::map<std::string, std::string> deletions;
  for (const std::string& key : keys) {
    if (wanted.count(key) == 0) deletions[key] = "";
  }
  return storage_->SetAll(deletions);
}

}  // namespace vantarel
}  // namespace experiments
