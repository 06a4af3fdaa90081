// Package registration: storing a registration, deciding whether it needs a
// sync and with which fetch reason, bulk registration and unregistration.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "config/core/proto/enums.pb.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/storage_keys.h"
#include "config/core/telemetry/telemetry_error_codes.h"
#include "config/core/vantarel_impl.h"

namespace experiments {
namespace vantarel {
namespace {

using ::experiments::skewbeam::FetchReason;

// Package names are put verbatim into storage keys, which are split at "/",
// and into snapshot tokens, which are split at ":": a name holding either
// would make them ambiguous (the snapshots of "p/x" would fall under the
// prefix of package "p").
bool IsValidPackageName(const std::string& package) {
  return !package.empty() && package.find_first_of("/:") == std::string::npos;
}

bool IsValidRegistration(const cpp_proto::RegistrationInfo& registration) {
  if (!IsValidPackageName(registration.config_package())) return false;
  return std::none_of(registration.log_sources().begin(),
                      registration.log_sources().end(),
                      [](const std::string& source) { return source.empty(); });
}

// Equal when both lists are equally long and every new entry occurs in the
// stored list; order and repetitions are ignored.
bool SameLogSources(const cpp_proto::RegistrationInfo& stored,
                    const cpp_proto::RegistrationInfo& registration) {
  if (stored.log_sources_size() != registration.log_sources_size()) {
    return false;
  }
  return std::all_of(registration.log_sources().begin(),
                     registration.log_sources().end(),
                     [&stored](const std::string& source) {
                       return std::find(stored.log_sources().begin(),
                                        stored.log_sources().end(),
                                        source) != stored.log_sources().end();
                     });
}

// The fetch reason that a change from `stored` (meaningful only when
// `read_status` is kOk) to `registration` asks for; 0 for none.
int RegistrationFetchReason(VantarelStatus read_status,
                            const cpp_proto::RegistrationInfo& stored,
                            const cpp_proto::RegistrationInfo& registration) {
  if (read_status != kOk || !stored.has_config_package()) {
    return FetchReason::NEW_APPLICATION;
  }
  if (stored.version() != registration.version()) {
    return FetchReason::NEW_REGISTER_VERSION;
  }
  if (stored.params() != registration.params()) {
    return FetchReason::NEW_REGISTER_OTHER;
  }
  return 0;
}

LogBuilder::FetchReason ToFetchReason(int reason) {
  return static_cast<LogBuilder::FetchReason>(reason);
}

}  // namespace

std::pair<VantarelStatus, cpp_proto::RegistrationInfo>
VantarelImpl::ReadRegistrationInfo(const std::string& key) {
  std::string value;
  if (!storage_->Get(key, &value)) return {FileReadError, {}};
  if (value.empty()) return {NoRegistrationInfo, {}};
  cpp_proto::RegistrationInfo info;
  if (!info.ParseFromString(value)) {
    storage_->Set(key, "");  // Unparsable: the next write starts afresh.
    return {CorruptedData, {}};
  }
  return {kOk, std::move(info)};
}

std::pair<VantarelStatus, int> VantarelImpl::UpdateRegistration(
    const cpp_proto::RegistrationInfo& registration) {
  if (!IsValidRegistration(registration)) return {InvalidArgument, 0};

  const std::string key = RegisteredPackageKey(registration.config_package());
  const auto [read_status, stored] = ReadRegistrationInfo(key);
  if (read_status == FileReadError || read_status == CorruptedData) {
    return {read_status, 0};
  }
  const int reason = RegistrationFetchReason(read_status, stored, registration);
  // A new registration is always stored; otherwise a change of log sources
  // alone is stored without asking for a sync.
  if (reason == 0 && SameLogSources(stored, registration)) {
    return {kOk, 0};
  }
  if (!storage_->Set(key, registration.SerializeAsString())) {
    return {FileWriteError, reason};
  }
  return {kOk, reason};
}

void VantarelImpl::RegisterPackage(
    std::unique_ptr<cpp_proto::RegistrationInfo> registration,
    StatusCallback callback) {
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  // A missing registration is handled as an empty one (InvalidArgument).
  if (registration == nullptr) {
    registration = std::make_unique<cpp_proto::RegistrationInfo>();
  }
  std::pair<VantarelStatus, int> update;
  {
    absl::MutexLock lock(&mu_);
    update = UpdateRegistration(*registration);
  }
  const auto [status, reason] = update;

  if (status == kOk && reason != 0) {
    std::vector<SyncCallback> callbacks;
    callbacks.push_back([this](SyncResult result) {
      Log(Logger::kInfo,
          absl::StrCat("RegisterPackage: Sync completed with status ",
                       VantarelStatusName(result.status)));
    });
    ScheduleQueuedSync(std::move(callbacks), registration->config_package(),
                       reason);
  }

  VantarelLogEvent event;
  log_builder_.AddRegistration(*registration, ToFetchReason(reason), status,
                               ElapsedMillis(start), &event);
  LogVantarelEvent(event, VantarelLogEvent::REGULAR_REGISTER);
  registration.reset();
  callback(status);
}

void VantarelImpl::RegisterPackageSync(
    std::unique_ptr<cpp_proto::RegistrationInfo> registration,
    StatusCallback callback) {
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  if (registration == nullptr) {
    registration = std::make_unique<cpp_proto::RegistrationInfo>();
  }
  std::pair<VantarelStatus, int> update;
  {
    absl::MutexLock lock(&mu_);
    update = UpdateRegistration(*registration);
  }
  const auto [status, reason] = update;

  // Sent before the sync that the registration may start.
  VantarelLogEvent event;
  log_builder_.AddRegistration(*registration, ToFetchReason(reason), status,
                               ElapsedMillis(start), &event);
  LogVantarelEvent(event, VantarelLogEvent::REGISTER_SYNC);

  if (status != kOk || reason == 0) {
    registration.reset();
    callback(status);
    return;
  }
  const std::string package = registration->config_package();
  registration.reset();
  std::vector<SyncCallback> callbacks;
  callbacks.push_back(
      [this, callback = std::move(callback)](SyncResult result) {
        Log(Logger::kInfo,
            absl::StrCat("RegisterPackageSync: Sync completed with status ",
                         VantarelStatusName(result.status)));
        callback(result.status);
      });
  PerformSync(std::move(callbacks), package, reason);
}

void VantarelImpl::BulkRegister(
    std::unique_ptr<cpp_proto::RegistrationInfos> registrations,
    BulkRegisterCallback callback) {
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  // Visited in ascending key order, so that which failure ends in `status`
  // and which key wins a tie of reasons does not depend on the hash map.
  std::map<std::string, const cpp_proto::RegistrationInfo*> ordered;
  if (registrations != nullptr) {
    for (const auto& [key, info] : registrations->infos()) {
      ordered.emplace(key, &info);
    }
  }

  BulkRegisterResult result;
  int highest_reason = 0;
  std::string reason_package;
  VantarelLogEvent event;
  {
    absl::MutexLock lock(&mu_);
    for (const auto& [key, info] : ordered) {
      VantarelStatus status = InvalidArgument;
      if (IsValidRegistration(*info)) {
        int reason = 0;
        std::tie(status, reason) = UpdateRegistration(*info);
        // Strictly greater: the first entry with the highest reason keeps it.
        if (reason > highest_reason) {
          highest_reason = reason;
          reason_package = key;
        }
        log_builder_.FillRegistrationInfo(*info, ToFetchReason(reason),
                                          /*elapsed_ms=*/-1,
                                          event.add_bulk_application_info());
      }
      result.statuses[key] = status;
      if (status != kOk) {
        result.status = status;
        event.mutable_vantarel_api_error_info()->set_error_code(
            kTelemetryBulkRegistrationFailed);
      }
    }
  }
  ordered.clear();
  registrations.reset();

  if (highest_reason != 0) {
    std::vector<SyncCallback> callbacks;
    callbacks.push_back([this](SyncResult sync) {
      Log(Logger::kInfo,
          absl::StrCat("BulkRegister: sync completed with status ",
                       VantarelStatusName(sync.status)));
    });
    ScheduleQueuedSync(std::move(callbacks), reason_package, highest_reason);
  }

  LogBuilder::ApplicationInfo* info = event.mutable_application_info();
  info->set_package_name(reason_package);
  info->set_fetch_reason(highest_reason);
  info->set_operation_execution_ms(ElapsedMillis(start));
  LogVantarelEvent(event, VantarelLogEvent::BULK_REGISTER);
  callback(result);
}

void VantarelImpl::Unregister(std::string package, StatusCallback callback) {
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  VantarelLogEvent event;
  event.mutable_application_info()->set_package_name(package);

  VantarelStatus status = kOk;
  // A name that cannot be registered has nothing to delete, and its key
  // prefix could reach another package's snapshots.
  if (!IsValidPackageName(package)) {
    event.mutable_vantarel_api_error_info()->set_error_code(
        kTelemetryInvalidArgument);
    status = InvalidArgument;
  } else {
    // An empty value deletes its key.
    std::map<std::string, std::string> deletions = {
        {RegisteredPackageKey(package), ""},
        {CommittedPackageKey(package), ""},
    };
    for (std::string& key :
         storage_->GetKeys(UncommittedPackageKey(package, ""))) {
      deletions.emplace(std::move(key), "");
    }
    absl::MutexLock lock(&mu_);
    if (storage_->SetAll(deletions)) {
      RebuildCaches();
    } else {
      status = FileWriteError;
    }
  }

  event.mutable_application_info()->set_operation_execution_ms(
      ElapsedMillis(start));
  LogVantarelEvent(event, VantarelLogEvent::UNREGISTER);
  callback(status);
}

}  // namespace vantarel
}  // namespace experiments
