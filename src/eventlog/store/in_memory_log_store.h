// InMemoryLogStore: the log store that keeps events in memory, one store per
// distinct log context in a process-wide registry that is never emptied.
#ifndef KEST_EVENTLOG_STORE_IN_MEMORY_LOG_STORE_H_
#define KEST_EVENTLOG_STORE_IN_MEMORY_LOG_STORE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "eventlog/store/log_store.h"

namespace wireless_halvern_kest_kestlog {

// The registry key of `context`: the decimal fingerprint of its bytes.
std::string StoreKey(const LogContext& context);

class InMemoryLogStore : public LogStore {
 public:
  // The store for `config.log_context`, made on first use; a later call with
  // the same context applies `config` to the existing store. The registry
  // owns the store for the life of the process. Never fails.
  static absl::StatusOr<LogStore*> Create(const LogStoreConfig& config);

  InMemoryLogStore(const InMemoryLogStore&) = delete;
  InMemoryLogStore& operator=(const InMemoryLogStore&) = delete;

  // Refuses only a null event.
  absl::Status Write(std::unique_ptr<LogEvent> event) override
      ABSL_LOCKS_EXCLUDED(mu_);
  // Write for an event already serialized (`serialized_event` holds the
  // bytes of one LogEvent): what the logger uses, which never builds the
  // message. Never fails.
  absl::Status WriteSerializedEvent(std::string serialized_event)
      ABSL_LOCKS_EXCLUDED(mu_);
  // A maximum of zero or less reads every stored event.
  absl::StatusOr<std::unique_ptr<LogEventSet>> ReadEvents() override
      ABSL_LOCKS_EXCLUDED(mu_);
  LogContext GetLogContext() override ABSL_LOCKS_EXCLUDED(mu_);
  // `events` must come from this store's ReadEvents.
  void RemoveEvents(std::unique_ptr<LogEventSet> events) override
      ABSL_LOCKS_EXCLUDED(mu_);

  // Takes the new maximum when `config` has this store's context; a context
  // that merely shares the fingerprint changes nothing and is logged.
  void UpdateConfig(const LogStoreConfig& config) ABSL_LOCKS_EXCLUDED(mu_);

 private:
  friend class InMemoryLogStoreTestPeer;

  explicit InMemoryLogStore(const LogStoreConfig& config);
  ~InMemoryLogStore() override = default;

  absl::Mutex mu_;
  LogContext log_context_ ABSL_GUARDED_BY(mu_);
  int32_t max_events_per_read_ ABSL_GUARDED_BY(mu_);
  // 64 bits wide so that ids never repeat within a process's life.
  int64_t next_event_id_ ABSL_GUARDED_BY(mu_) = 0;
  // Events are kept serialized and immutable: a read hands out the bytes
  // (shared, never changed, so each set holds its own events whatever is
  // removed later), and a request is written around them without
  // serializing them again.
  struct StoredEvent {
    int64_t id;
    std::shared_ptr<const std::string> bytes;
  };
  // Ascending by id, since ids are handed out in write order under the lock;
  // so the oldest events are at the front, as an ordered map would keep them.
  std::deque<StoredEvent> events_ ABSL_GUARDED_BY(mu_);
};

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_EVENTLOG_STORE_IN_MEMORY_LOG_STORE_H_
