// The in-memory log store and the process-wide registry of stores.
#include "eventlog/store/in_memory_log_store.h"

#include <algorithm>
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
  absl::MutexLock lock(&mu_);
  events_.emplace(next_event_id_++, std::move(event));
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<LogEventSet>> InMemoryLogStore::ReadEvents() {
  absl::ReaderMutexLock lock(&mu_);
  if (events_.empty()) return std::unique_ptr<LogEventSet>();
  size_t n = events_.size();
  if (max_events_per_read_ > 0) {
    n = std::min(n, static_cast<size_t>(max_events_per_read_));
  }
  std::vector<LogEvent> log_events;
  std::vector<int64_t> ids;
  log_events.reserve(n);
  ids.reserve(n);
  for (auto it = events_.begin(); ids.size() < n; ++it) {
    ids.push_back(it->first);
    log_events.push_back(*it->second);
  }
  return std::unique_ptr<LogEventSet>(
      new InMemoryLogEventSet(std::move(log_events), std::move(ids)));
}

LogContext InMemoryLogStore::GetLogContext() {
  absl::ReaderMutexLock lock(&mu_);
  return log_context_;
}

void InMemoryLogStore::RemoveEvents(std::unique_ptr<LogEventSet> events) {
  const auto* set = dynamic_cast<const InMemoryLogEventSet*>(events.get());
  if (set == nullptr) return;
  {
    absl::MutexLock lock(&mu_);
    for (int64_t id : set->ids()) events_.erase(id);
  }
  // The set is destroyed outside the lock.
}

}  // namespace wireless_halvern_kest_kestlog
