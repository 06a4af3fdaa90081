// The in-memory log store and the process-wide registry of stores.
#include "eventlog/store/in_memory_log_store.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "base/coding/fingerprint.h"
#include "base/log/log.h"
#include "base/status/status.h"
#include "eventlog/store/in_memory_log_event_set.h"

namespace wireless_halvern_kest_kestlog {
namespace {

struct Registry {
  absl::Mutex mu;
  absl::flat_hash_map<std::string, InMemoryLogStore*> stores
      ABSL_GUARDED_BY(mu);
};

// Made on first use and never destroyed, like the stores it points to.
Registry& GetRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace

std::string StoreKey(const LogContext& context) {
  return absl::StrCat(Fingerprint64(context.SerializeAsString()));
}

absl::StatusOr<LogStore*> InMemoryLogStore::Create(
    const LogStoreConfig& config) {
  Registry& registry = GetRegistry();
  absl::MutexLock lock(&registry.mu);
  InMemoryLogStore*& store = registry.stores[StoreKey(config.log_context)];
  if (store != nullptr) {
    store->UpdateConfig(config);
  } else {
    store = new InMemoryLogStore(config);
  }
  return store;
}

InMemoryLogStore::InMemoryLogStore(const LogStoreConfig& config)
    : log_context_(config.log_context),
      max_events_per_read_(config.max_events_per_read) {}

void InMemoryLogStore::UpdateConfig(const LogStoreConfig& config) {
  absl::MutexLock lock(&mu_);
  if (config.log_context.SerializeAsString() !=
      log_context_.SerializeAsString()) {
    LOG(ERROR) << "Updating a log store config with different log context.";
    return;
  }
  log_context_ = config.log_context;
  max_events_per_read_ = config.max_events_per_read;
}

absl::Status InMemoryLogStore::Write(std::unique_ptr<LogEvent> event) {
  // A null event would be copied by every later read.
  if (event == nullptr) {
    return util::MakeStatus(absl::StatusCode::kInvalidArgument,
                            "Log event is null");
  }
  // Serialized outside the lock; the message itself is not kept.
  return WriteSerializedEvent(event->SerializeAsString());
}

absl::Status InMemoryLogStore::WriteSerializedEvent(
    std::string serialized_event) {
  auto bytes = std::make_shared<const std::string>(std::move(serialized_event));
  absl::MutexLock lock(&mu_);
  events_.push_back({next_event_id_++, std::move(bytes)});
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<LogEventSet>> InMemoryLogStore::ReadEvents() {
  absl::ReaderMutexLock lock(&mu_);
  if (events_.empty()) return std::unique_ptr<LogEventSet>();
  size_t n = events_.size();
  if (max_events_per_read_ > 0) {
    n = std::min(n, static_cast<size_t>(max_events_per_read_));
  }
  std::vector<std::shared_ptr<const std::string>> serialized_events;
  std::vector<int64_t> ids;
  serialized_events.reserve(n);
  ids.reserve(n);
  for (auto it = events_.begin(); ids.size() < n; ++it) {
    ids.push_back(it->id);
    serialized_events.push_back(it->bytes);
  }
  return std::unique_ptr<LogEventSet>(
      new InMemoryLogEventSet(std::move(serialized_events), std::move(ids),
                              InMemoryLogEventSet::FromBytes()));
}

LogContext InMemoryLogStore::GetLogContext() {
  absl::ReaderMutexLock lock(&mu_);
  return log_context_;
}

void InMemoryLogStore::RemoveEvents(std::unique_ptr<LogEventSet> events) {
  const auto* set = dynamic_cast<const InMemoryLogEventSet*>(events.get());
  if (set == nullptr || set->ids().empty()) return;
  const std::vector<int64_t>& ids = set->ids();
  {
    absl::MutexLock lock(&mu_);
    // Both sequences ascend, so the events to erase lie between the set's
    // first and last id, and one merging pass over that range finds them. A
    // batch still at the front, the usual case, is erased from the front.
    const auto first = std::lower_bound(
        events_.begin(), events_.end(), ids.front(),
        [](const StoredEvent& event, int64_t id) { return event.id < id; });
    const auto last = std::upper_bound(
        first, events_.end(), ids.back(),
        [](int64_t id, const StoredEvent& event) { return id < event.id; });
    auto next_id = ids.begin();
    const auto kept_end =
        std::remove_if(first, last, [&](const StoredEvent& event) {
          next_id = std::lower_bound(next_id, ids.end(), event.id);
          return next_id != ids.end() && *next_id == event.id;
        });
    events_.erase(kept_end, last);
  }
  // The set is destroyed outside the lock.
}

}  // namespace wireless_halvern_kest_kestlog
