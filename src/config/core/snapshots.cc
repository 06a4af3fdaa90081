// Configuration snapshots: building the host's ConfigurationPackage from the
// latest synced state (also serialized, reused while the stored record is
// unchanged), deltas against the committed configuration, reading the
// committed configuration and committing a snapshot.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"

#include "config/core/proto/experiments.pb.h"
#include "config/core/proto/internal_storage.pb.h"
#include "config/core/proto/vantarel.pb.h"
#include "config/core/snapshot_token/snapshot_token.h"
#include "config/core/storage_keys.h"
#include "config/core/telemetry/telemetry_error_codes.h"
#include "config/core/vantarel_impl.h"

namespace experiments {
namespace vantarel {
namespace {

using ::experiments::skewbeam::Param;

// Equal when the same member is set to the same value: a flag whose type
// changed is a change even where both values read alike (false and 0).
// Doubles compare numerically, so NaN differs from everything and 0.0 equals
// -0.0.
bool SameFlag(const cpp_proto::Flag& a, const cpp_proto::Flag& b) {
  // Past this check both flags hold the same member, so the switch needs to look at the case of
  // `a` alone.
  if (a.value_case() != b.value_case()) return false;
  switch (a.value_case()) {
    case cpp_proto::Flag::kLongValue:
      return a.long_value() == b.long_value();
    case cpp_proto::Flag::kBoolValue:
      return a.bool_value() == b.bool_value();
    case cpp_proto::Flag::kDoubleValue:
      return a.double_value() == b.double_value();
    case cpp_proto::Flag::kStringValue:
      return a.string_value() == b.string_value();
    case cpp_proto::Flag::kBytesValue:
      return a.bytes_value() == b.bytes_value();
    case cpp_proto::Flag::kDeleted:
      return a.deleted() == b.deleted();
    // Two flags without a value are equal, so a parameter that was unknown at the commit and still
    // is does not show up in a delta.
    case cpp_proto::Flag::VALUE_NOT_SET:
      return true;
  }
  // Reached only if value_case() returns something other than the enumerators listed above.
  return false;
}

// Leaves in `snapshot` only what changed since `committed`: flags that are
// new or have another value, and a deleted marker for each committed flag
// that the snapshot no longer has.
void ReduceToDelta(const cpp_proto::ConfigurationPackage& committed,
                   cpp_proto::ConfigurationPackage* snapshot) {
  // Example: committed {a:1, b:2, c:3} against snapshot {a:1, b:5, d:4} leaves {b:5, c:deleted,
  // d:4}. The loop walks the committed map and edits the other one, so inserting and erasing here
  // do not disturb the iteration. Flags that are new in the snapshot are never visited and so
  // stay.
  auto& flags = *snapshot->mutable_flags();
  for (const auto& [name, committed_flag] : committed.flags()) {
    auto it = flags.find(name);
    if (it == flags.end()) {
      flags[name].set_deleted(true);
    } else if (SameFlag(it->second, committed_flag)) {
      flags.erase(it);
    }
  }
}

// The bytes of `package` with map entries in key order, so that equal
// packages always read the same; null when serialization fails.
std::shared_ptr<const std::string> SerializeDeterministically(
    const cpp_proto::ConfigurationPackage& package) {
  auto bytes = std::make_shared<std::string>();
  bool ok;
  {
    // The inner scope matters: the coded stream writes through a buffer and gives back the unused
    // part when it is destroyed, so `bytes` has its final content only after the closing brace.
    // Declaration order also makes `coded` go before the `stream` it writes to.
    google::protobuf::io::StringOutputStream stream(bytes.get());
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    // Read while the stream still exists. Both the message's own result and the stream's error
    // state must be good for the bytes to count.
    ok = package.SerializeToCodedStream(&coded) && !coded.HadError();
  }
  if (!ok) return nullptr;
  return bytes;
}

}  // namespace

// Kept separate from the conversion so that a cache hit, which converts nothing, can write the
// same message.
void VantarelImpl::LogUnknownParamValue() {
  Log(Logger::kError, "Invalid or unknown param value from skewbeam");
}

// Picks the member to read by value_type alone and ignores whatever else the param holds. The
// result carries no name; BuildFromStored files it under the key of the params map.
cpp_proto::Flag VantarelImpl::ConvertParamToFlag(const Param& param) {
  cpp_proto::Flag flag;
  switch (param.value_type()) {
    case Param::INT_VALUE:
      // The flag's integer is unsigned, so negative values wrap modulo 2^64: -1 is handed out as
      // 18446744073709551615.
      flag.set_long_value(static_cast<uint64_t>(param.int_value()));
      break;
    case Param::BOOL_VALUE:
      flag.set_bool_value(param.bool_value());
      break;
    case Param::FLOAT64_VALUE:
      flag.set_double_value(param.float64_value());
      break;
    case Param::STRING_VALUE:
      flag.set_string_value(param.string_value());
      break;
    case Param::EXTENSION_VALUE:
      // A param of this type without an extension value reads as the default message, so the flag
      // is still set, to empty bytes, and is not taken for an unknown one.
      flag.set_bytes_value(param.extension_value().serialized_value());
      break;
    // The flag stays without a value but is still returned and stored under its name.
    // BuildFromStored recognizes unknown params by exactly this empty state.
    default:
      LogUnknownParamValue();
      break;
  }
  return flag;
}

// Runs with mu_ held, through GetUncommittedConfiguration. `registrations` must be the result of a
// successful read, as it is looked up without a further check.
std::pair<VantarelStatus, cpp_proto::ConfigurationPackage>
VantarelImpl::BuildConfigurationPackage(
    const std::string& package, const std::string& account,
    const cpp_proto::RegistrationInfos& registrations) {
  cpp_proto::UncommittedConfigurationPackage stored;
  const VantarelStatus read =
      ReadAndParse(UncommittedPackageKey(package, account), &stored);
  // Tested before the status of the record read, so a package that is not registered gives
  // NoRegistrationInfo even when its record is missing or damaged.
  // GetSerializedUncommittedConfiguration keeps the same precedence.
  if (registrations.infos().count(package) == 0) {
    return {NoRegistrationInfo, {}};
  }
  if (read != kOk) return {read, {}};
  return {kOk, BuildFromStored(package, account, stored, nullptr)};
}

// Turns a parsed record into the host's package without touching storage, which lets the plain and
// the serialized path share it. Name and account come from the arguments, not from the record.
// `unknown_params` may be null; otherwise it is incremented, so the caller must set it to zero
// first.
cpp_proto::ConfigurationPackage VantarelImpl::BuildFromStored(
    const std::string& package, const std::string& account,
    const cpp_proto::UncommittedConfigurationPackage& stored,
    int* unknown_params) {
  cpp_proto::ConfigurationPackage result;
  result.set_name(package);
  result.set_account_id(account);
  result.set_experiment_token(stored.experiment_token());
  result.set_snapshot_token(stored.snapshot_token());
  result.set_version(stored.version());
  result.set_server_configuration_version(
      stored.server_configuration_version());
  result.set_server_trigger_token(stored.server_trigger_token());
  // The fields above are set unconditionally and so are present even with default values. This one
  // and num_accounts are copied only when stored, which lets the host tell an absent value from an
  // empty or zero one.
  if (stored.has_mirrowax_cookie()) {
    result.set_mirrowax_cookie(stored.mirrowax_cookie());
  }
  if (stored.has_num_accounts()) result.set_num_accounts(stored.num_accounts());

  // Partitions in ascending id order: of two partitions holding a parameter
  // of the same name, the one with the higher id wins.
  std::map<int64_t,
           const cpp_proto::UncommittedConfigurationPackage::Partition*>
      partitions;
  for (const auto& [id, partition] : stored.partitions()) {
    // The protobuf map iterates in no defined order, hence the sorted copy. It holds pointers into
    // `stored`, which must stay alive and unchanged until the flags are built.
    partitions.emplace(id, &partition);
  }
  auto& flags = *result.mutable_flags();
  for (const auto& [id, partition] : partitions) {
    for (const auto& [name, param] : partition->params()) {
      // The assignment replaces the whole flag. With f=1 in partition 1 and f=9 in partition 9 the
      // result is 9; if partition 9 held an unknown param, f would end without a value and the 1
      // would be gone.
      cpp_proto::Flag& flag = flags[name] = ConvertParamToFlag(param);
      // Only a param without a usable value converts to an empty flag.
      if (unknown_params != nullptr &&
          flag.value_case() == cpp_proto::Flag::VALUE_NOT_SET) {
        // Counts conversions, not flags left at the end: an unknown param later overridden by a
        // higher partition still counts. The number thus equals the messages logged during this
        // build.
        ++*unknown_params;
      }
    }
  }
  return result;
}

// Shared by the plain and the serialized path so that both log the same warning. The result is
// passed on unchanged, failures included; callers must check the status before using the pointer.
std::pair<VantarelStatus, std::unique_ptr<cpp_proto::RegistrationInfos>>
VantarelImpl::GetRegistrationsForUncommittedConfiguration() {
  auto result = GetAllRegistrationInfos();
  if (result.first != kOk) {
    Log(Logger::kWarning,
        "Failed to read existing registrations when calling "
        "GetUncommittedConfiguration");
  }
  return result;
}

// Takes no lock itself; the snapshot and commit methods call it with mu_ held. A failed
// registration read ends it before the package's record is looked at.
std::pair<VantarelStatus, cpp_proto::ConfigurationPackage>
VantarelImpl::GetUncommittedConfiguration(const std::string& package,
                                          const std::string& account) {
  auto [status, registrations] = GetRegistrationsForUncommittedConfiguration();
  if (status != kOk) return {status, {}};
  return BuildConfigurationPackage(package, account, *registrations);
}

// The cached counterpart of GetUncommittedConfiguration, also run with mu_ held. The bytes are
// shared with the cache through a shared_ptr, so a caller can keep them after the entry is
// replaced or erased.
std::pair<VantarelStatus, std::shared_ptr<const std::string>>
VantarelImpl::GetSerializedUncommittedConfiguration(
    const std::string& package, const std::string& account) {
  auto [status, registrations] = GetRegistrationsForUncommittedConfiguration();
  if (status != kOk) {
    // Each failing path in this method erases the entry, so bytes built before a failure are not
    // kept for this package and account.
    configuration_cache_.Erase(package, account);
    return {status, nullptr};
  }
  // The same reads and checks, in the same order, as
  // BuildConfigurationPackage; only the parse and the build are skipped
  // while the record's bytes are those of the cached result.
  std::string record;
  const VantarelStatus read =
      ReadRecord(UncommittedPackageKey(package, account), &record);
  // A missing registration outranks a failed record read: with both, the answer is
  // NoRegistrationInfo.
  const VantarelStatus failure =
      registrations->infos().count(package) == 0 ? NoRegistrationInfo : read;
  if (failure != kOk) {
    configuration_cache_.Erase(package, account);
    return {failure, nullptr};
  }
  if (const ConfigurationCache::Entry* hit =
          configuration_cache_.Find(package, account, record)) {
    // A hit converts no params, so the messages are repeated from the stored count. A record with
    // two unknown params logs two errors on each call, whether it is built or served from the
    // cache.
    for (int i = 0; i < hit->unknown_params; ++i) LogUnknownParamValue();
    return {kOk, hit->serialized};
  }

  cpp_proto::UncommittedConfigurationPackage stored;
  // Parses the very bytes that were compared with the cache, so the record and the result stored
  // together below belong to each other.
  if (!stored.ParseFromString(record)) {
    configuration_cache_.Erase(package, account);
    return {CorruptedData, nullptr};
  }
  int unknown_params = 0;
  std::shared_ptr<const std::string> serialized = SerializeDeterministically(
      BuildFromStored(package, account, stored, &unknown_params));
  if (serialized == nullptr) {
    configuration_cache_.Erase(package, account);
  } else {
    // `serialized` is copied as a pointer because it is still returned below, while `record` is no
    // longer needed here and can be moved.
    configuration_cache_.Put({package, account, std::move(record), serialized,
                              unknown_params});
  }
  return {kOk, std::move(serialized)};
}

// Shared by the two snapshot calls that take no token. An empty commit token and version -1 leave
// both fields unset in the event, as the tests check. It is called after mu_ is released and
// before the callback.
void VantarelImpl::LogSnapshotEvent(const std::string& package,
                                    const std::string& account,
                                    const ClockTimestamp& start,
                                    VantarelStatus status) {
  VantarelLogEvent event;
  log_builder_.FillSnapshotInfo(package, account, /*commit_token=*/"",
                                /*serving_version=*/-1, ElapsedMillis(start),
                                event.mutable_application_info());
  log_builder_.AddApiError(status, &event);
  LogVantarelEvent(event, VantarelLogEvent::GET_CONFIG_SNAPSHOT);
}

void VantarelImpl::GetConfigurationSnapshot(const std::string& package,
                                            const std::string& account,
                                            ConfigurationCallback callback) {
  // Taken before the lock, so the logged duration includes any wait for mu_.
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  // Declared outside the block so that the result outlives the lock: logging and the callback run
  // with mu_ free, and the callback may call back into the core without deadlock.
  std::pair<VantarelStatus, cpp_proto::ConfigurationPackage> snapshot;
  {
    absl::MutexLock lock(&mu_);
    snapshot = GetUncommittedConfiguration(package, account);
  }
  LogSnapshotEvent(package, account, start, snapshot.first);
  callback(snapshot.first, std::move(snapshot.second));
}

void VantarelImpl::GetSerializedConfigurationSnapshot(
    const std::string& package, const std::string& account,
    SerializedConfigurationCallback callback) {
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  std::pair<VantarelStatus, std::shared_ptr<const std::string>> snapshot;
  {
    // Guards the configuration cache as well as the storage reads, since a lookup here can replace
    // or erase an entry.
    absl::MutexLock lock(&mu_);
    snapshot = GetSerializedUncommittedConfiguration(package, account);
  }
  LogSnapshotEvent(package, account, start, snapshot.first);
  callback(snapshot.first, std::move(snapshot.second));
}

void VantarelImpl::GetConfigurationSnapshot(const std::string& package,
                                            const std::string& account,
                                            const std::string& snapshot_token,
                                            ConfigurationCallback callback) {
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  // Nothing committed (NoData) counts as a committed package with no flags
  // and an empty token.
  cpp_proto::ConfigurationPackage committed;
  VantarelStatus committed_status;
  // This initial value is not reported when the committed read fails, because that path returns
  // early with committed_status.
  VantarelStatus status = kOk;
  cpp_proto::ConfigurationPackage snapshot;
  {
    // One lock spans both reads, so no commit that takes mu_ can fall between them and the delta
    // compares two records from the same moment.
    absl::MutexLock lock(&mu_);
    committed_status = ReadAndParse(CommittedPackageKey(package), &committed);
    // Just these two statuses stop the call. NoData goes on with an empty `committed`, against
    // which nothing is removed from the snapshot.
    if (committed_status != FileReadError &&
        committed_status != CorruptedData) {
      std::tie(status, snapshot) =
          GetUncommittedConfiguration(package, account);
    }
  }

  VantarelLogEvent event;
  LogBuilder::ApplicationInfo* info = event.mutable_application_info();
  if (committed_status == FileReadError || committed_status == CorruptedData) {
    // The fields are set directly instead of through FillSnapshotInfo, so user and commit token
    // are present even when empty, and the event carries no duration.
    info->set_package_name(package);
    info->set_user(account);
    info->set_commit_token(snapshot_token);
    event.mutable_vantarel_api_error_info()->set_error_code(
        kTelemetryStorageError);
    LogVantarelEvent(event, VantarelLogEvent::GET_CONFIG_SNAPSHOT);
    callback(committed_status, cpp_proto::ConfigurationPackage());
    return;
  }

  // The caller must hold exactly the committed state for a delta to make sense. With "p:a:1"
  // committed, token "p:a:1" gets the changes; any other token, even that of the latest snapshot,
  // gets all flags and no deleted markers.
  if (status == kOk && committed.snapshot_token() == snapshot_token) {
    ReduceToDelta(committed, &snapshot);
  }
  log_builder_.FillSnapshotInfo(package, account, snapshot_token,
                                /*serving_version=*/-1, ElapsedMillis(start),
                                info);
  log_builder_.AddApiError(status, &event);
  LogVantarelEvent(event, VantarelLogEvent::GET_CONFIG_SNAPSHOT);
  // A failure to build the latest snapshot reaches the caller as such, never
  // as an empty package reported kOk.
  callback(status, std::move(snapshot));
}

// The account only labels the event. The storage key holds just the package, so any account reads
// the same committed configuration.
void VantarelImpl::GetCommittedConfiguration(const std::string& package,
                                             const std::string& account,
                                             ConfigurationCallback callback) {
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  VantarelStatus status;
  cpp_proto::ConfigurationPackage committed;
  {
    absl::MutexLock lock(&mu_);
    // Just the status is kept. NoRegistrationInfo is the one outcome that prevents the committed
    // package from being read.
    const VantarelStatus registration_status =
        ReadRegistrationInfo(RegisteredPackageKey(package)).first;
    if (registration_status == NoRegistrationInfo) {
      status = NoRegistrationInfo;
    } else {
      // A registration that could not be read still lets the committed
      // package through, with the registration read's status.
      const std::string key = CommittedPackageKey(package);
      std::string value;
      if (!storage_->Get(key, &value)) {
        status = FileReadError;
      } else if (value.empty()) {
        // Empty means nothing was committed. That is no error here: with a readable registration
        // the caller gets kOk and an empty package.
        status = registration_status;
      } else if (!committed.ParseFromString(value)) {
        storage_->Set(key, "");  // Unparsable: the next commit starts afresh.
        // A failed parse can leave fields that were read before the error, so they are removed
        // before the package goes to the callback.
        committed.Clear();
        status = CorruptedData;
      } else {
        status = registration_status;
      }
    }
  }

  VantarelLogEvent event;
  // The version is reported only with kOk. When nothing is committed it is the proto default 0,
  // which is present in the event, unlike the -1 case.
  log_builder_.FillSnapshotInfo(
      package, account, /*commit_token=*/"",
      status == kOk ? committed.server_configuration_version() : -1,
      ElapsedMillis(start), event.mutable_application_info());
  log_builder_.AddApiError(status, &event);
  LogVantarelEvent(event, VantarelLogEvent::GET_COMMITTED_CONFIGURATION);
  callback(status, std::move(committed));
}

void VantarelImpl::CommitConfiguration(const std::string& snapshot_token,
                                       StatusCallback callback) {
  const ClockTimestamp start = ClockTimestamp::Now(clock_.get());
  VantarelLogEvent event;
  LogBuilder::ApplicationInfo* info = event.mutable_application_info();
  // Also the answer for a malformed token, which skips the block below without taking mu_ or
  // reading storage.
  VantarelStatus status = StaleSnapshotToken;
  if (IsValidSnapshotToken(snapshot_token)) {
    // Held from the read of the latest snapshot until after the write, so the token cannot become
    // stale between the comparison and the store.
    absl::MutexLock lock(&mu_);
    const auto [package, account] = ParseSnapshotToken(snapshot_token);
    auto [snapshot_status, snapshot] =
        GetUncommittedConfiguration(package, account);
    // No registration or no synced record means the token matches nothing current, so the caller
    // is told it is stale. Other read failures keep their own status, which separates storage
    // trouble from an outdated token.
    if (snapshot_status == NoRegistrationInfo || snapshot_status == NoData) {
      status = StaleSnapshotToken;
    } else if (snapshot_status != kOk) {
      status = snapshot_status;
    } else if (snapshot.snapshot_token() != snapshot_token) {
      // Only the newest response's snapshot can be committed.
      status = StaleSnapshotToken;
    } else {
      // Stored under the package alone, so a commit for one account replaces what another account
      // committed. Committing the same token again writes the same snapshot and succeeds.
      if (storage_->Set(CommittedPackageKey(package),
                        snapshot.SerializeAsString())) {
        Log(Logger::kInfo,
            "CommitConfiguration: successfully committed to package.");
        // Runs only after a successful write and still under mu_, so no other holder of the mutex
        // sees the new record before the rebuild.
        RebuildCaches();
        status = kOk;
      } else {
        status = FileWriteError;
      }
      // Filled in once a write was attempted, whether or not it succeeded. After the earlier exits
      // the event carries the token but not the version, package or user.
      info->set_serving_version(snapshot.server_configuration_version());
      info->set_package_name(package);
      info->set_user(account);
    }
  }

  info->set_commit_token(snapshot_token);
  info->set_operation_execution_ms(ElapsedMillis(start));
  log_builder_.AddApiError(status, &event);
  LogVantarelEvent(event, VantarelLogEvent::COMMIT_CONFIG);
  callback(status);
}

}  // namespace vantarel
}  // namespace experiments
