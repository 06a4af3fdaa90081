// InMemoryLogEventSet: a batch of event copies together with the ids under
// which the in-memory store holds the originals.
#ifndef KEST_EVENTLOG_STORE_IN_MEMORY_LOG_EVENT_SET_H_
#define KEST_EVENTLOG_STORE_IN_MEMORY_LOG_EVENT_SET_H_

#include <cstdint>
#include <string>
#include <vector>

#include "eventlog/store/log_event_set.h"

namespace wireless_halvern_kest_kestlog {

class InMemoryLogEventSet : public LogEventSet {
 public:
  // `ids[i]` is the store id of `log_events[i]`; the sizes must be equal
  // (checked: a mismatch ends the process).
  InMemoryLogEventSet(std::vector<LogEvent> log_events,
                      std::vector<int64_t> ids);

  const std::vector<LogEvent>& GetLogEvents() const override {
    return log_events_;
  }
  // Always empty: the in-memory store keeps events as messages.
  const std::vector<std::string>& GetSerializedLogEvents() const override {
    return serialized_log_events_;
  }

  const std::vector<int64_t>& ids() const { return ids_; }

 private:
  std::vector<LogEvent> log_events_;
  std::vector<int64_t> ids_;
  std::vector<std::string> serialized_log_events_;
};

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_EVENTLOG_STORE_IN_MEMORY_LOG_EVENT_SET_H_
