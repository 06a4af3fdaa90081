// The in-memory store's batch of events.
#include "eventlog/store/in_memory_log_event_set.h"

#include <utility>

#include "base/log/check.h"

namespace wireless_halvern_kest_kestlog {

InMemoryLogEventSet::InMemoryLogEventSet(std::vector<LogEvent> log_events,
                                         std::vector<int64_t> ids) {
  CHECK(log_events.size() == ids.size())
      << "The size of log_event does not march the size of ids";
  log_events_ = std::move(log_events);
  ids_ = std::move(ids);
}

}  // namespace wireless_halvern_kest_kestlog
