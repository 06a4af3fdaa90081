// VantarelImpl's device configuration state export: gathering registrations
// and snapshots of one account into one message, marking the cookie for
// debugging and uploading the state to the debug-settings service.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "config/core/proto/debug_settings_data.pb.h"
#include "config/core/proto/debug_settings_key.pb.h"
#include "config/core/proto/debug_settings_service.pb.h"
#include "config/core/proto/registration_info.pb.h"
#include "config/core/storage_keys.h"
#include "config/core/vantarel_impl.h"

namespace experiments {
namespace vantarel {
namespace {

namespace debug_settings = ::frameworks::debug::settings::proto;
using ConfigPackageState = ExportedDeviceConfigState::ConfigPackageState;

// Microseconds to milliseconds, rounded toward negative infinity.
int64_t FloorMillis(int64_t micros) {
  // C++ division truncates toward zero, so -1500 / 1000 gives -1 with remainder -500, and the
  // negative remainder takes the result down to -2. Positive values and exact multiples are left
  // alone. The quotient is far enough from the 64-bit limits that the decrement cannot overflow.
  int64_t millis = micros / 1000;
  if (micros % 1000 < 0) --millis;
  return millis;
}

// Copies selected fields only; the stored params and skewbeam info, for example, stay behind. A
// stored version of 4294967297, which is 2^32 + 1, comes out as 1.
RegistrationInfo ExportRegistration(const cpp_proto::RegistrationInfo& stored) {
  RegistrationInfo exported;
  exported.set_config_package(stored.config_package());
  // The exported version has 32 bits: the low ones are kept.
  exported.set_version(
      static_cast<int32_t>(static_cast<uint32_t>(stored.version())));
  for (const std::string& source : stored.log_sources()) {
    exported.add_log_source_name(source);
  }
  // Set only when present, so that a registration without a baseline stays distinct from one whose
  // baseline is 0.
  if (stored.has_baseline_cl()) exported.set_baseline_cl(stored.baseline_cl());
  return exported;
}

// False for a flag marked deleted, which is not exported at all.
bool ExportFlag(const std::string& name, const cpp_proto::Flag& flag,
                FlagValue* exported) {
  // Only deleted set to true drops the flag. The same field set to false goes on to the switch and
  // exports the name without a value. Returning here leaves *exported untouched.
  if (flag.value_case() == cpp_proto::Flag::kDeleted && flag.deleted()) {
    return false;
  }
  exported->set_name(name);
  switch (flag.value_case()) {
    case cpp_proto::Flag::kLongValue:
      // The cast keeps the 64 bits and reads them as signed: a stored 0x8000000000000005 is
      // exported as -9223372036854775803.
      exported->set_int_val(static_cast<int64_t>(flag.long_value()));
      break;
    case cpp_proto::Flag::kBoolValue:
      exported->set_bool_val(flag.bool_value());
      break;
    case cpp_proto::Flag::kDoubleValue:
      exported->set_double_val(flag.double_value());
      break;
    case cpp_proto::Flag::kStringValue:
      exported->set_string_val(flag.string_value());
      break;
    case cpp_proto::Flag::kBytesValue:
      exported->set_bytes_val(flag.bytes_value());
      break;
    case cpp_proto::Flag::kDeleted:
    case cpp_proto::Flag::VALUE_NOT_SET:
      break;  // The name alone.
  }
  return true;
}

// Serves committed and uncommitted packages alike; the caller chooses the list by the element it
// passes in. The experiment token is appended even when it is empty, so the new element ends up
// with one entry. Flags follow the iteration order of the map.
void ExportPackage(const cpp_proto::ConfigurationPackage& package,
                   ConfigPackageState* exported) {
  exported->set_config_package(package.name());
  exported->set_config_package_version(package.version());
  exported->set_committed_user_name(package.account_id());
  for (const auto& [name, flag] : package.flags()) {
    FlagValue value;
    if (ExportFlag(name, flag, &value)) {
      *exported->add_flag_value() = std::move(value);
    }
  }
  exported->set_server_token(package.server_trigger_token());
  exported->add_experiment_token(package.experiment_token());
}

// The storage key of an uncommitted snapshot split into its parts; fewer
// than three parts is a key the core never writes.
struct UncommittedKey {
  bool well_formed = false;
  std::string package;
  std::string account;
};

// The pieces of the split point into key, so they are copied into strings. StrSplit keeps empty
// pieces: a key that ends in a slash after the package still has three parts, the last being the
// empty account. "uncommitted_packages/pkg" has two and comes back with well_formed false.
UncommittedKey SplitUncommittedKey(const std::string& key) {
  const std::vector<absl::string_view> parts = absl::StrSplit(key, '/');
  if (parts.size() < 3) return {};
  return {true, std::string(parts[1]), std::string(parts[2])};
}

}  // namespace

// Gathers the state, marks the cookie, uploads and marks again, stopping at the first step that
// fails. The caller must not hold mu_: GetDeviceConfigState takes it for its reads and releases it
// on return, before the service is called.
VantarelStatus VantarelImpl::UploadDeviceConfigState(
    absl::string_view account_id) {
  auto [exported_status, exported] = GetDeviceConfigState(account_id);
  if (exported_status != kOk) return exported_status;
  auto [bit_status, cookie] = EnableDebugSettingsBit();
  if (bit_status != kOk) return bit_status;

  // The service compares the expiry with its own wall clock, so it is read
  // from the system rather than from the core clock.
  const absl::Time expiry =
      absl::Now() + absl::Seconds(kDeviceStateExpirySeconds);
  // The same metadata goes on the setting and on the request. The setting is given its copy first,
  // because the request then takes the object by move.
  debug_settings::external::Metadata metadata;
  metadata.mutable_expiration_timestamp()->set_seconds(
      absl::ToUnixSeconds(expiry));

  debug_settings::external::SettingWithMetadata setting;
  setting.mutable_value()->PackFrom(*exported);
  *setting.mutable_metadata() = metadata;

  debug_settings::external::UpdateSettingsRequest request;
  (*request
        .mutable_updates())[debug_settings::KEY_VANTAREL_DEVICE_STATE_UPLOAD] =
      std::move(setting);
  *request.mutable_metadata() = std::move(metadata);
  // Setting the field selects it as the identity of the request even when the cookie is empty,
  // which happens after a marking answer without a cookie.
  request.set_mirrowax_cookie(cookie);

  // Only the presence of a response counts; its contents are not read. A failed upload skips the
  // second marking.
  if (!debug_settings_public_client_->UpdateSettings(request).has_value()) {
    Log(Logger::kError,
        "DebugSettings API error when calling UploadDeviceConfigState");
    return DebugSettingsApiError;
  }
  // Starts from the cookie now in the store and returns the outcome of this step, so a completed
  // upload still reports an error if the second marking fails.
  return EnableDebugSettingsBit().first;
}

std::pair<VantarelStatus, std::unique_ptr<ExportedDeviceConfigState>>
VantarelImpl::GetDeviceConfigState(absl::string_view account_id) {
  // Held until return, so that code which also takes mu_ cannot change the state between the
  // reads. The message pointer returned is non-null on failure too.
  absl::MutexLock lock(&mu_);
  auto exported = std::make_unique<ExportedDeviceConfigState>();
  // Both reads run before either status is looked at. When both fail, the status of the
  // registrations is the one returned.
  auto [registrations_status, registrations] = GetAllRegistrationInfos();
  auto [committed_status, committed] = GetAllCommittedConfiguration();
  if (registrations_status != kOk) {
    Log(Logger::kWarning,
        "Failed to read existing registrations when calling "
        "GetDeviceConfigState");
    return {registrations_status, std::move(exported)};
  }
  if (committed_status != kOk) {
    Log(Logger::kWarning,
        "Failed to read committed configurations when calling "
        "GetDeviceConfigState");
    return {committed_status, std::move(exported)};
  }
  auto [uncommitted_status, uncommitted] =
      GetAllUncommittedConfiguration(account_id, *registrations);
  if (uncommitted_status != kOk) {
    Log(Logger::kWarning,
        "Failed to read uncommitted configurations when calling "
        "GetDeviceConfigState");
    return {uncommitted_status, std::move(exported)};
  }

  RegistrationInfos* infos = exported->mutable_registration_infos();
  for (const auto& [name, registration] : registrations->infos()) {
    *infos->add_infos() = ExportRegistration(registration);
  }
  exported->set_config_extract_time_millis(
      FloorMillis(clock_->Now().time_since_epoch().count()));

  // Both walks follow the registrations map, so snapshots of packages that
  // are no longer registered are left out.
  int64_t server_configuration_version = -1;
  for (const auto& [name, registration] : registrations->infos()) {
    // A registered package may lack either snapshot or both; it then still appears among the
    // registration infos. The version stays -1 if no snapshot is found at all. Snapshots with
    // versions 12 and 30 give 30.
    if (auto it = committed->find(name); it != committed->end()) {
      ExportPackage(it->second, exported->add_config_package_state());
      server_configuration_version =
          std::max(server_configuration_version,
                   it->second.server_configuration_version());
    }
    if (auto it = uncommitted->find(name); it != uncommitted->end()) {
      ExportPackage(it->second,
                    exported->add_uncommitted_config_package_state());
      server_configuration_version =
          std::max(server_configuration_version,
                   it->second.server_configuration_version());
    }
  }
  ExportedDeviceConfigState::SkewbeamMetadata* metadata =
      exported->mutable_skewbeam_metadata();
  // When no sync is recorded the time is the smallest 64-bit count of microseconds, which floors
  // to -9223372036854776.
  metadata->set_last_sync_time_millis(
      FloorMillis(GetLastSyncLocked().time_since_epoch().count()));
  metadata->set_server_configuration_version(server_configuration_version);
  return {kOk, std::move(exported)};
}

// On success the string is the cookie the service handed back; on failure it is whatever was read
// from the store.
std::pair<VantarelStatus, std::string> VantarelImpl::EnableDebugSettingsBit() {
  std::string cookie;
  // An unreadable cookie and an empty one end the same way, before the service is asked.
  if (ReadMirrowaxCookie(&cookie) != kOk || cookie.empty()) {
    Log(Logger::kError,
        "Failed to get mirrowax when calling EnableDebugSettingsBit");
    return {MirrowaxGetCookieFailedError, cookie};
  }
  debug_settings::external::UpdateCookieBasedStatusRequest request;
  request.set_mirrowax_nid(cookie);
  std::optional<debug_settings::external::UpdateCookieBasedStatusResponse>
      response =
          debug_settings_public_client_->UpdateCookieBasedStatus(request);
  if (!response.has_value()) {
    Log(Logger::kError,
        "DebugSettings API error when calling UpdateCookieBasedStatus");
    return {DebugSettingsApiError, cookie};
  }
  // An answer without a cookie is stored as the empty cookie.
  std::string marked = response->has_mirrowax_nid()
                           ? std::move(*response->mutable_mirrowax_nid())
                           : std::string();
  if (!mirrowax_->SetCookie(marked)) {
    Log(Logger::kError,
        "Failed to save new mirrowax with debug bit when calling "
        "EnableDebugSettingsBit");
    return {MirrowaxSetCookieFailedError, cookie};
  }
  return {kOk, marked};
}

std::pair<VantarelStatus, std::unique_ptr<PackagesByName>>
VantarelImpl::GetAllUncommittedConfiguration(
    absl::string_view account_id,
    const cpp_proto::RegistrationInfos& registrations) {
  Log(Logger::kInfo, "GetAllUncommittedConfiguration called.");
  auto packages = std::make_unique<PackagesByName>();
  const std::vector<std::string> keys =
      storage_->GetKeys(std::string(kUncommittedPackagesPrefix));
  // NoData means that no account has a snapshot. If there are keys but none for account_id, the
  // loop skips them and the result is kOk with an empty map.
  if (keys.empty()) {
    Log(Logger::kInfo,
        "GetAllUncommittedConfiguration: Completed with status = NoData");
    return {NoData, std::move(packages)};
  }
  VantarelStatus status = kOk;
  for (const std::string& key : keys) {
    const UncommittedKey parts = SplitUncommittedKey(key);
    VantarelStatus built = kOk;
    if (!parts.well_formed) {
      // A key this core never writes: the stored state is damaged.
      Log(Logger::kError,
          "GetAllUncommittedConfiguration: malformed uncommitted package key");
      built = CorruptedData;
    } else if (parts.account != account_id) {
      // Snapshots of other accounts are skipped without being read, so damage inside them cannot
      // fail this export.
      continue;
    } else {
      auto [package_status, package] = BuildConfigurationPackage(
          parts.package, parts.account, registrations);
      built = package_status;
      if (built == kOk) (*packages)[parts.package] = std::move(package);
    }
    // A failure does not end the loop. The remaining keys are still read, which is how two
    // unreadable snapshots are told apart from one.
    if (built == kOk) continue;
    // The first failure keeps FileReadError; any other, or a second one,
    // makes the whole read CorruptedData.
    status = (status == kOk && built == FileReadError) ? FileReadError
                                                       : CorruptedData;
  }
  Log(Logger::kInfo,
      absl::StrCat("GetAllUncommittedConfiguration: Completed with status = ",
                   VantarelStatusName(status)));
  return {status, std::move(packages)};
}

}  // namespace vantarel
}  // namespace experiments
