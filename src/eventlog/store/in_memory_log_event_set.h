// InMemoryLogEventSet: a batch of event copies together with the ids under
// which the in-memory store holds the originals.
#ifndef KEST_EVENTLOG_STORE_IN_MEMORY_LOG_EVENT_SET_H_
#define KEST_EVENTLOG_STORE_IN_MEMORY_LOG_EVENT_SET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/strings/string_view.h"
#include "eventlog/store/log_event_set.h"

namespace wireless_halvern_kest_kestlog {

class InMemoryLogEventSet : public LogEventSet {
 public:
  // Selects the constructor that takes the events' bytes.
  struct FromBytes {};

  // `ids[i]` is the store id of `log_events[i]`; the sizes must be equal
  // (checked: a mismatch ends the process).
  InMemoryLogEventSet(std::vector<LogEvent> log_events,
                      std::vector<int64_t> ids);
  // The store's form: `serialized_events[i]` holds the bytes of the event
  // whose store id is `ids[i]`; the sizes must be equal (checked). The bytes
  // are immutable, so sharing them with the store is as good as a copy: the
  // set keeps them whatever the store removes later.
  InMemoryLogEventSet(
      std::vector<std::shared_ptr<const std::string>> serialized_events,
      std::vector<int64_t> ids, FromBytes);

  // Parsed from the bytes on first use, when the set was made from them.
  const std::vector<LogEvent>& GetLogEvents() const override;
  // Always empty: the in-memory store's events go out as `log_event`.
  const std::vector<std::string>& GetSerializedLogEvents() const override {
    return serialized_log_events_;
  }

  const std::vector<int64_t>& ids() const { return ids_; }
  // The events' bytes, or null when the set was made from messages: the
  // request is written from these without parsing them.
  const std::vector<std::shared_ptr<const std::string>>* serialized_events()
      const {
    return from_bytes_ ? &serialized_bytes_ : nullptr;
  }

 private:
  void ParseEvents() const;

  bool from_bytes_ = false;
  std::vector<std::shared_ptr<const std::string>> serialized_bytes_;
  // Filled once, by the constructor or by the first GetLogEvents.
  mutable absl::once_flag parsed_;
  mutable std::vector<LogEvent> log_events_;
  std::vector<int64_t> ids_;
  std::vector<std::string> serialized_log_events_;
};

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_EVENTLOG_STORE_IN_MEMORY_LOG_EVENT_SET_H_
