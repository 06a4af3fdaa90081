// LogEventSet: one batch of events read from a log store, which the uploader
// sends as one request and hands back to the store for removal.
#ifndef KEST_EVENTLOG_STORE_LOG_EVENT_SET_H_
#define KEST_EVENTLOG_STORE_LOG_EVENT_SET_H_

#include <string>
#include <vector>

#include "eventlog/proto/clientanalytics.pb.h"

namespace wireless_halvern_kest_kestlog {

class LogEventSet {
 public:
  virtual ~LogEventSet() = default;

  // The batch's events, in the store's order.
  virtual const std::vector<LogEvent>& GetLogEvents() const = 0;

  // Events of the batch that are already serialized.
  virtual const std::vector<std::string>& GetSerializedLogEvents() const = 0;
};

}  // namespace wireless_halvern_kest_kestlog

#endif  // KEST_EVENTLOG_STORE_LOG_EVENT_SET_H_
