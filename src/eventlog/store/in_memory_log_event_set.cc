// The in-memory store's batch of events.
#include "eventlog/store/in_memory_log_event_set.h"

#include <utility>

#include "base/log/check.h"

namespace wireless_halvern_kest_kestlog {

// Holds a batch of events and their ids, paired by index, built from ready events or from shared
// serialized bytes. Bytes are parsed on the first GetLogEvents call, so a batch whose events are
// not read costs no parsing.
InMemoryLogEventSet::InMemoryLogEventSet(std::vector<LogEvent> log_events,
                                         std::vector<int64_t> ids) {
  CHECK(log_events.size() == ids.size())
      << "The size of log_event does not march the size of ids";
  log_events_ = std::move(log_events);
  ids_ = std::move(ids);
}

InMemoryLogEventSet::InMemoryLogEventSet(
    std::vector<std::shared_ptr<const std::string>> serialized_events,
    std::vector<int64_t> ids, FromBytes)
    : from_bytes_(true),
      serialized_bytes_(std::move(serialized_events)),
      ids_(std::move(ids)) {
  // Checks the members, since the parameters have been moved from.
  CHECK(serialized_bytes_.size() == ids_.size())
      << "The size of log_event does not march the size of ids";
}

const std::vector<LogEvent>& InMemoryLogEventSet::GetLogEvents() const {
  // call_once lets concurrent first readers wait for a single parse instead of racing on
  // log_events_.
  if (from_bytes_) absl::call_once(parsed_, [this] { ParseEvents(); });
  return log_events_;
}

void InMemoryLogEventSet::ParseEvents() const {
  log_events_.resize(serialized_bytes_.size());
  for (size_t i = 0; i < serialized_bytes_.size(); ++i) {
    // The store serialized these bytes itself.
    CHECK(log_events_[i].ParseFromString(*serialized_bytes_[i]));
  }
}

}  // namespace wireless_halvern_kest_kestlog
